// The list file tarn-find writes: the lines the move, undo and delete passes read, made in a
// hidden file beside it and given its name only once complete, so a failed run leaves no half
// list. An existing list is never replaced or added to: it may be the only record of where an
// earlier move put its files. Used from one thread.
#pragma once

#include <stdexcept>
#include <string>

namespace tarn::tools::find {

struct ListFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ListFile {
 public:
  // Raises ListFailed when `path` exists or its folder cannot take a new file.
  explicit ListFile(std::string path);
  ~ListFile();  // removes the hidden file unless commit() ran
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;

  // Appends a line's text (its CR LF included). Raises ListFailed.
  void write(const std::string& text);
  // Writes what is held, syncs it and gives the file its name. Raises ListFailed, also when
  // another program made a file of that name meanwhile.
  void commit();
  const std::string& path() const { return path_; }

 private:
  void writeOut();
  std::string path_, hidden_;
  std::string pending_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace tarn::tools::find
