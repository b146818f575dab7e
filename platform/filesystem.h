// Everything the policy manager asks of the file system, behind one interface (in the manner of
// LevelDB's Env): a Linux implementation, a forwarding wrapper that tests override to inject
// faults, and the Windows-style operations (copy over, delete one file, create a folder, read and
// append lines) built on top. Failures are RuntimeError with the Basic file error numbers.
// A FileSystem may be shared between threads; each open file is used from one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime/error.h"
#include "platform/paths.h"

namespace tarn::platform {

// The Basic error number for a failed call that set `errnoValue`. ENOENT gives 53 "File not found"
// when the folder of the path exists and 76 "Path not found" when it does not (parentMissing).
// A link leading out of a file's root (EXDEV) is 75 "Path/File access error".
std::int32_t basicErrorFromErrno(int errnoValue, bool parentMissing = false);

// A path on this machine. A file named from the catalogue carries the folder it may not leave
// (its share's or drive's): every lookup below that root refuses a link that leads out of it
// with 75, while links that stay inside are followed.
struct FsPath {
  std::string root;   // "" : not confined
  std::string below;  // the path below root ("" for the root itself); the whole path when no root
  // How much of root is the folder the administrator set (UncRoot, DriveRoot), whose own links
  // are followed; the components of root after it (server, share, drive folder) are looked up
  // without following any link, so that a share linked out of the roots gives 75. 0: all of
  // root is the administrator's.
  std::size_t trusted = 0;
  FsPath() = default;
  FsPath(std::string path) : below(std::move(path)) {}  // NOLINT: a plain path converts
  FsPath(const char* path) : below(path) {}             // NOLINT
  FsPath(std::string rootFolder, std::string pathBelow)
      : root(std::move(rootFolder)), below(std::move(pathBelow)) {}
  // The path written out, for messages and hooks.
  std::string full() const;
  // The folder holding the path, confined the same way.
  FsPath parent() const;
  // The last component.
  std::string name() const;
  // Another name in the same folder.
  FsPath sibling(const std::string& otherName) const;
  // An entry of this folder.
  FsPath child(const std::string& entryName) const;
  friend bool operator==(const FsPath&, const FsPath&) = default;
};

struct FileStatus {
  bool exists = false;
  bool isDirectory = false;
  bool isRegular = false;  // a plain file (not a folder, link target of another kind, pipe, device)
  // Not writable by this process (no write permission, or the file's read-only: no write bit).
  bool readOnly = false;
  std::uint64_t device = 0;
  std::uint32_t owner = 0, group = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // permission bits
  std::int64_t accessSeconds = 0, accessNanoseconds = 0;
  std::int64_t writeSeconds = 0, writeNanoseconds = 0;
  std::uint64_t blocks = 0;  // 512-byte blocks given to the file (fewer than its size: holes)
};

// One entry of a folder listing with the attributes callers ask about. A symbolic link counts
// as what it leads to (a link that leads nowhere as a file); a name that starts with a full stop
// is hidden, as Linux tools hide it.
struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;
  bool isHidden = false;
};

class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Up to `size` bytes into `buffer`; 0 at the end of the file.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  // Reads from `offset` without moving the position read() reads at.
  virtual std::size_t readAt(char* buffer, std::size_t size, std::uint64_t offset) = 0;
  virtual FileStatus status() = 0;
  // Flushes the file's data to the device, as a writer's sync does.
  virtual void sync() = 0;
  // The open descriptor, for copies inside the kernel; -1 when there is none.
  virtual int nativeHandle() { return -1; }

  // A read lease: while it is held, no other process has the file open for writing, and one
  // that opens it for writing (or truncates it) breaks the lease and waits until the holder
  // lets go or the kernel's lease-break time (/proc/sys/fs/lease-break-time) runs out.
  enum class Lease {
    Held,        // nobody writes to the file; leaseBroken() tells of a writer since
    InUse,       // a process has it open for writing (or mapped for writing) now
    Unavailable  // the file system or the process's rights offer no lease
  };
  virtual Lease takeReadLease() { return Lease::Unavailable; }
  // True once a writer opened the file after the lease was taken (or the lease is gone).
  virtual bool leaseBroken() { return false; }
  // An advisory lock of this open file against every other open of it (flock): false when
  // another one holds it. Released when the file is closed.
  virtual bool lockExclusive() { return true; }
};

class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual void write(std::string_view data) = 0;
  // Writes the rest of `from` (inside the kernel, and as a shared extent where the file system
  // offers one); returns the bytes copied.
  virtual std::uint64_t copyFrom(ReadableFile& from);
  virtual FileStatus status() = 0;
  // Gives the file the owner and group (where this process may set them; where it may not, the
  // set-user-ID and set-group-ID bits are cleared), the permission bits and the access and
  // write times of `from`; with `source`, also its extended attributes (POSIX ACLs among them,
  // and file capabilities only when the owner was kept). An attribute the target cannot hold
  // is passed over; only a failure of the owner or the bits raises.
  virtual void setAttributes(const FileStatus& from, ReadableFile* source = nullptr) = 0;
  // Flushes the data to the device (fsync).
  virtual void sync() = 0;
  // Raises when the last data could not be written; a file not closed is closed by the destructor.
  // An unnamed file (FileSystem::createUnnamed) closed before it is linked is gone.
  virtual void close() = 0;
  // The open descriptor, for the file system's own calls on the file (linking an unnamed one);
  // -1 when there is none or the file is closed.
  virtual int nativeHandle() { return -1; }

  // The buffer of a copy made through this process: 128 KiB, one a thread, allocated once and
  // never cleared (what it held before is overwritten by the read that fills it).
  static constexpr std::size_t kCopyBufferSize = std::size_t{128} << 10;
  static char* copyBuffer();
};

// Raised by FileSystem::linkUnnamed when this process has no way left to give an unnamed file a
// name (the kernel refuses the link by descriptor and /proc is not there to link it through, or
// the file has no descriptor this file system can link: one of another FileSystem, or closed).
// Nothing was linked and the unnamed file is untouched: the caller falls back to the named way,
// a hidden temporary written again and renamed. Callers that catch RuntimeError see 75
// "Path/File access error". (A file that has a name already raises 5: linking it would give it
// a second one.)
class UnnamedLinkUnavailable : public runtime::RuntimeError {
 public:
  UnnamedLinkUnavailable();
};

// The primitives, on Linux paths (already resolved). Every call raises RuntimeError with the Basic
// number of its failure; status() reports a missing path as not existing and raises only for a
// path that leads out of its root.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual FileStatus status(const FsPath& path) = 0;
  // Opens a plain file for reading. Anything else (a folder, a pipe, a socket, a device) raises
  // 75 and is looked at without being opened, so that a pipe's waiting writer is not woken.
  virtual std::unique_ptr<ReadableFile> openRead(const FsPath& path) = 0;
  // Creates a file that must not exist yet (58 when it does), with the permission bits `mode`.
  virtual std::unique_ptr<WritableFile> createNew(const FsPath& path, std::uint32_t mode) = 0;
  // Opens for appending, creating the file when missing.
  virtual std::unique_ptr<WritableFile> openAppend(const FsPath& path) = 0;

  // Copies without a temporary name. createUnnamed makes a file with no name in `folder` (looked
  // up below its root like every lookup: a folder that leads out of it raises 75, a missing one
  // 76), with the permission bits `mode` (less the umask, as for createNew). It takes writes,
  // copyFrom(), setAttributes() and a syncFileSystem() of its file system as a named file does
  // (syncfs writes out and waits on every dirty inode of the file system, named or not), while
  // nobody else can see or open it; dropped (closed, or the process killed) before it is
  // linked, it is gone and leaves nothing behind. linkUnnamed() then gives it `name` without
  // ever replacing anything (58 when the name is taken; the file there is untouched), looked up
  // below its root (75 when that leads out of it), in the same file system; the new entry is
  // durable once its folder is synced (syncDirectory), as after a rename. The file stays open
  // and writable after the link and is closed as usual.
  //
  // nullptr where the file system or the kernel offers no unnamed files (the caller then writes
  // a named temporary): a file system that refused once is not asked again for the rest of the
  // process. The base class offers none, so that a file system of the tests keeps the named way
  // unless it opts in; the wrapper forwards the link, and the making of one only when asked to
  // (FileSystemWrapper::forwardUnnamedFiles). linkUnnamed raises
  // UnnamedLinkUnavailable where the process cannot link it after all (see there).
  //
  // The link is a call of the file system rather than of the file, as rename() is: the name is
  // looked up below its root like every other name, and a wrapper sees every call that makes a
  // name appear.
  //
  // Each unnamed file holds its descriptor until it is linked (there is no name to open it by
  // again): a batch of N unnamed copies holds N descriptors more than named ones, whose
  // temporaries are closed once written.
  virtual std::unique_ptr<WritableFile> createUnnamed(const FsPath& folder, std::uint32_t mode);
  virtual void linkUnnamed(WritableFile& file, const FsPath& name);
  // Replaces `to` atomically.
  virtual void rename(const FsPath& from, const FsPath& to) = 0;
  // Renames only while `to` does not exist (58 when it does); nothing is ever replaced.
  virtual void renameNoReplace(const FsPath& from, const FsPath& to) = 0;
  // Removes a file (or a link that stays below its root: the link itself) and returns the size of
  // what it removed; a folder, or a link leading out of the root, raises 75.
  virtual std::uint64_t removeFile(const FsPath& path) = 0;
  // The removal of a source whose copy is done. The source is claimed first: renamed aside to
  // a hidden name of this process's own in its folder (never replacing anything), so that a
  // save that lands under its name meanwhile is a new file the removal never sees. Only a
  // claimed file that is still the one `copied` describes (same file, size and time of last
  // write), that no writer opened since its copy (`held`'s lease unbroken) and, where `held`
  // has no lease, that still reads byte for byte as `copy`, is removed. Any other is put back
  // under its name, or when that name was taken meanwhile under `keptAs` beside it (both kept),
  // and raises 55.
  struct RemovalStep {
    FsPath path;
    FileStatus copied;
    ReadableFile* held = nullptr;  // the source as the copy read it, kept open until now
    bool leased = false;           // `held` holds a read lease taken before the copy read it
    FsPath copy{};                 // the durable copy, for the comparison without a lease
    mutable std::string keptAs{};  // set when the claimed file had to stay under another name
  };
  // Looks through renameNoReplace(), status(), openRead() and removeFile(), so that a wrapper
  // sees each; the machine's file system does it in one lookup of the folder.
  virtual std::uint64_t removeClaimed(const RemovalStep& step);

  // Many renames, or many removals of copied sources, one after the other in the given order.
  // `onStep(i, failure)` is told of each step once it is made (failure null) or has failed, before
  // the next one, and returns false to stop there (the steps after it are not made). These call
  // rename() and removeClaimed() step by step, so that a wrapper sees each; the machine's
  // file system looks each folder up once for a run of steps in it.
  // A rename with `keepReplaced` replaces no file but the one `replaces` describes (same size
  // and time of last write: the file this copy was made from, left in place by a pass that
  // stopped): any other file under `to` is first renamed to `keptAs` beside it.
  struct RenameStep {
    FsPath from, to;
    bool keepReplaced = false;
    FileStatus replaces{};
    mutable std::string keptAs{};  // another name of the same form, should this one be taken
    mutable bool kept = false;     // set when a file was kept under keptAs
  };
  using StepDone = std::function<bool(std::size_t index, const runtime::RuntimeError* failure)>;
  virtual void renameEach(const std::vector<RenameStep>& steps, const StepDone& onStep);
  virtual void removeEachClaimed(const std::vector<RemovalStep>& steps, const StepDone& onStep);
  // Many removals of files, each as removeFile() makes it (the same refusals and error numbers),
  // one after the other in the given order and told to `onStep` as above. `sizes` is given one
  // entry per path: `sizes[i]` is the size step i removed, set before `onStep` is told of it (0
  // for a step that failed or was not made).
  // This calls removeFile() step by step, so that a wrapper sees each; the machine's file system
  // looks each folder up once for a run of paths in it and makes one lookup of the entry and
  // the removal itself per file.
  virtual void removeEach(const std::vector<FsPath>& paths, std::vector<std::uint64_t>& sizes,
                          const StepDone& onStep);
  // The rename of one step with keepReplaced, through renameNoReplace() and status().
  void renameKeeping(const RenameStep& step);
  virtual void createDirectory(const FsPath& path) = 0;
  // Every entry of the folder in the order the file system gives them, "." and ".." included
  // (a folder listing on Windows gives them too); 76 for a folder that is missing or not a folder.
  virtual std::vector<DirectoryEntry> listDirectory(const FsPath& path) = 0;
  // Makes a rename or creation inside the folder durable.
  virtual void syncDirectory(const FsPath& path) = 0;
  // Makes everything written to the file system that holds `folder` durable (syncfs); false when
  // that file system cannot, and the caller syncs file by file.
  virtual bool syncFileSystem(const FsPath& folder) = 0;
  // How many files a pass may best have in flight at once on the file system of `folder`
  // (copies, renames and removals side by side). 1 unless the file system knows better.
  virtual std::size_t suggestedJobs(const FsPath& folder) {
    (void)folder;
    return 1;
  }
  // True when the file system of `folder` takes names that differ only in case for one
  // (a FAT or SMB mount, an ext4 folder with case folding).
  virtual bool namesIgnoreCase(const FsPath& folder) {
    (void)folder;
    return false;
  }

 protected:
  // Makes the steps one after the other with `make`, telling `onStep` of each (and of its
  // failure) before the next, until it says to stop.
  template <class Step, class Make>
  static void eachStep(const std::vector<Step>& steps, const StepDone& onStep, Make make) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      std::optional<runtime::RuntimeError> failure;
      try {
        make(steps[i]);
      } catch (const runtime::RuntimeError& e) {
        failure = e;
      }
      if (!onStep(i, failure ? &*failure : nullptr)) return;
    }
  }
};

// True when `now` is still the file `then` describes: the same file, size and time of last write.
bool sameContentAs(const FileStatus& now, const FileStatus& then);
// True when the files `one` and `other` hold the same bytes.
bool sameBytes(FileSystem& fs, const FsPath& one, const FsPath& other);
// Renames a claimed file back to `path` without replacing anything; when that name is taken,
// to a kept name beside it (NAME.kept-..., given in keptAs).
void putBack(FileSystem& fs, const FsPath& claimed, const FsPath& path, std::string& keptAs);

// The machine's own file system.
std::shared_ptr<FileSystem> linuxFileSystem();

// Forwards every call; a test double overrides the calls it wants to change.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(std::shared_ptr<FileSystem> target) : target_(std::move(target)) {}
  FileStatus status(const FsPath& path) override { return target_->status(path); }
  std::unique_ptr<ReadableFile> openRead(const FsPath& path) override {
    return target_->openRead(path);
  }
  std::unique_ptr<WritableFile> createNew(const FsPath& path, std::uint32_t mode) override {
    return target_->createNew(path, mode);
  }
  std::unique_ptr<WritableFile> openAppend(const FsPath& path) override {
    return target_->openAppend(path);
  }
  // A test double sees its copies' names made, renamed and synced, as its faults expect, unless
  // it asks for unnamed files (forwardUnnamedFiles): without it the copies take the named way.
  std::unique_ptr<WritableFile> createUnnamed(const FsPath& folder, std::uint32_t mode) override {
    return forwardUnnamed_ ? target_->createUnnamed(folder, mode) : nullptr;
  }
  void forwardUnnamedFiles(bool forward = true) { forwardUnnamed_ = forward; }
  void linkUnnamed(WritableFile& file, const FsPath& name) override {
    target_->linkUnnamed(file, name);
  }
  void rename(const FsPath& from, const FsPath& to) override { target_->rename(from, to); }
  void renameNoReplace(const FsPath& from, const FsPath& to) override {
    target_->renameNoReplace(from, to);
  }
  std::uint64_t removeFile(const FsPath& path) override { return target_->removeFile(path); }
  void createDirectory(const FsPath& path) override { target_->createDirectory(path); }
  std::vector<DirectoryEntry> listDirectory(const FsPath& path) override {
    return target_->listDirectory(path);
  }
  void syncDirectory(const FsPath& path) override { target_->syncDirectory(path); }
  bool syncFileSystem(const FsPath& folder) override { return target_->syncFileSystem(folder); }
  bool namesIgnoreCase(const FsPath& folder) override { return target_->namesIgnoreCase(folder); }
  FileSystem& target() { return *target_; }

 private:
  std::shared_ptr<FileSystem> target_;
  bool forwardUnnamed_ = false;
};

// A second reader of an open file, from its start and with a position of its own (through
// readAt), so that one open of a file can be read twice over: what it reads is the file the
// first reader has open, though its name names another one meanwhile. `file` must outlive it.
std::unique_ptr<ReadableFile> readFromStart(ReadableFile& file);

// Reads a text file line by line as Basic's Line Input does: a line ends at CR LF or CR, and the
// end of the file after a line end is no further line. A lone LF ends a line too, so that a list
// saved by a Linux editor reads the same (no Windows path holds one).
//
// A line longer than kMaxLine (more than two of the longest names Windows takes, 32767 UTF-16
// units each, in UTF-8) is no list line: readLine gives its first kMaxLine bytes with tooLong()
// true and skips the rest, so that a file without line ends is read in bounded memory.
class LineReader {
 public:
  static constexpr std::size_t kMaxLine = std::size_t{256} << 10;
  // `limit`: the reader ends after that many bytes of the file (a list read as it was when a
  // pass began, though lines are appended to it meanwhile).
  explicit LineReader(std::unique_ptr<ReadableFile> file, std::uint64_t limit = ~std::uint64_t{0})
      : file_(std::move(file)), left_(limit) {}
  // False at the end of the file.
  bool readLine(std::string& line);
  // Ends the reader after `limit` bytes of the file; before the first line is read.
  void limitTo(std::uint64_t limit) { left_ = limit; }
  // Whether the last line read was cut at kMaxLine.
  bool tooLong() const { return tooLong_; }
  ReadableFile& file() { return *file_; }

 private:
  bool fill();
  std::unique_ptr<ReadableFile> file_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  bool tooLong_ = false;
  std::uint64_t left_;
};

class CopyBatch;

// The Windows-style file operations on the names of the catalogue and its lists (\\SERVER\SHARE\...
// and X:\..., resolved below their roots) and, for the files the user names on this machine
// (a list file), on local names; through a FileSystem.
class FileOperations {
 public:
  FileOperations(std::shared_ptr<FileSystem> fs, PathRoots roots)
      : fs_(std::move(fs)), roots_(std::move(roots)) {}

  // A catalogue name resolved below its root; a name of any other form raises 52.
  FsPath catalogueFile(std::string_view name) const;
  // A name the user gave on this machine: a Linux path, or a catalogue name.
  FsPath localFile(std::string_view name, bool allowRelative = false) const;

  // Copies `source` over `destination` without ever leaving a partial file under the
  // destination's name: the data goes to a temporary file beside the destination, is flushed to
  // the device, and then replaces the destination in one rename whose folder is synced. A source
  // and destination that are the same file raise 75 and touch nothing; a read-only destination
  // raises 70 and is kept. (CopyBatch does the same for many files at once.)
  void copyFile(std::string_view source, std::string_view destination);
  // Removes exactly the named file; no character of the name is a pattern. Returns its size.
  std::uint64_t deleteFile(std::string_view name);
  // deleteFile for many names, in order, through FileSystem::removeEach: `onStep(i, failure)` is
  // told of each before the next and returns false to stop there; `sizes[i]` is the size name i
  // removed. A name that is no catalogue name fails its own step with the error deleteFile
  // raises for it (52), and the others are still made. Safe to call from several threads at
  // once on different names: it reads only the file system and the roots this object was made
  // with, which never change.
  void deleteFiles(const std::vector<std::string>& names, std::vector<std::uint64_t>& sizes,
                   const FileSystem::StepDone& onStep);
  // Creates one folder (its parent must exist). A server name alone raises 52; an existing folder
  // or share 58; a share that is not there 76. A folder created is remembered until a copy batch
  // makes it durable.
  void createFolder(std::string_view name);
  // The same for a folder the user names on this machine.
  void createLocalFolder(std::string_view name, bool allowRelative = false);
  // Opens a text file for reading; 53 / 76 when it is missing, 75 when it is no plain file.
  // `limit`: as LineReader's.
  LineReader openText(std::string_view name, bool allowRelative = false,
                      std::uint64_t limit = ~std::uint64_t{0});
  // Opens for appending, creating the file when missing (76 when its folder is).
  std::unique_ptr<WritableFile> openAppend(std::string_view name, bool allowRelative = false);
  // Opens, appends `text` and closes; the file is created when missing (76 when its folder is).
  void appendText(std::string_view name, std::string_view text, bool allowRelative = false);
  // The entries of a folder, as FileSystem::listDirectory gives them.
  std::vector<DirectoryEntry> listFolder(std::string_view name, bool allowRelative = false);

  // Removes the hidden temporary files of this system's copies in `folder` whose writer is no
  // longer running (a pass that was killed), and puts the sources such a pass had claimed back
  // under their names (or beside them, when the name was taken meanwhile: NAME.kept-...);
  // returns how many it removed or put back.
  int removeStaleTemporaries(const FsPath& folder);
  // The folders created since the last call, for the batch that makes them durable.
  std::vector<FsPath> takeNewFolders();

  FileSystem& fileSystem() { return *fs_; }
  const PathRoots& roots() const { return roots_; }

 private:
  std::shared_ptr<FileSystem> fs_;
  PathRoots roots_;
  std::vector<FsPath> newFolders_;
};

}  // namespace tarn::platform
