// The folders of the running program and of a loaded library's own file.
#include "platform/module_path.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "common/runtime/error.h"
#include "tests/support/components.h"

namespace {

std::string realFolder(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return "";
  std::string out(resolved);
  std::free(resolved);
  return out;
}

int functionOfThisProgram() {
  return 1;
}

TEST(ModulePath, TheProgramsFolder) {
  const std::string exe = realFolder("/proc/self/exe");
  EXPECT_EQ(tarn::platform::programPath(), exe);
  EXPECT_EQ(tarn::platform::programFolder(), exe.substr(0, exe.find_last_of('/')));
  EXPECT_EQ(tarn::platform::programFolder().substr(tarn::platform::programFolder().size() - 6),
            "/tests");
  // An address inside the program gives the program's own file.
  EXPECT_EQ(tarn::platform::modulePath(reinterpret_cast<const void*>(&functionOfThisProgram)), exe);
  EXPECT_EQ(tarn::platform::thisModuleFolder(), tarn::platform::programFolder());
}

TEST(ModulePath, ALoadedLibrarysOwnFolder) {
  const std::string lib = realFolder(tarn::test::testComponentFolder());
  ASSERT_FALSE(lib.empty());
  void* handle = ::dlopen((lib + "/libTarnProbe.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  void* symbol = ::dlsym(handle, "tarn_register_TarnProbe");
  ASSERT_NE(symbol, nullptr);
  EXPECT_EQ(tarn::platform::modulePath(symbol), lib + "/libTarnProbe.so");
  EXPECT_EQ(tarn::platform::moduleFolder(symbol), lib);
  ::dlclose(handle);
}

TEST(ModulePath, AnAddressOfNoModuleRaises) {
  EXPECT_THROW(tarn::platform::modulePath(reinterpret_cast<const void*>(0x10)),
               tarn::runtime::RuntimeError);
}

TEST(ModulePath, ParentFolder) {
  EXPECT_EQ(tarn::platform::parentFolder("/a/b/c"), "/a/b");
  EXPECT_EQ(tarn::platform::parentFolder("/c"), "/");
  EXPECT_EQ(tarn::platform::parentFolder("c"), ".");
}

}  // namespace
