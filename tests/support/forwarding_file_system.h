#pragma once
// A file system that hands every call to another one: the base of the tests'
// stand-ins that change one answer (the conventions, the marks) of the real
// file system and leave the rest as it is.

#include <memory>

#include "platform/file_system.h"

namespace korvel::testing {

class ForwardingFileSystem : public platform::FileSystem {
 public:
  explicit ForwardingFileSystem(std::shared_ptr<platform::FileSystem> real) : real_(std::move(real)) {}

  platform::FileSystemConventions conventions() const override { return real_->conventions(); }
  std::optional<base::Result<std::string>> resolvedForm(std::string_view p) const override { return real_->resolvedForm(p); }
  bool exists(std::string_view p) const override { return real_->exists(p); }
  bool isFile(std::string_view p) const override { return real_->isFile(p); }
  base::Result<std::vector<std::uint8_t>> readFile(std::string_view p) const override { return real_->readFile(p); }
  base::Result<void> writeFile(std::string_view p, std::span<const std::uint8_t> b,
                               platform::WriteStage& stage) const override {
    return real_->writeFile(p, b, stage);
  }
  base::Result<std::vector<platform::DirEntry>> listDirectory(std::string_view p) const override {
    return real_->listDirectory(p);
  }
  base::Result<void> copyFile(std::string_view a, std::string_view b) const override { return real_->copyFile(a, b); }
  base::Result<void> createDirectory(std::string_view p, bool r) const override { return real_->createDirectory(p, r); }
  base::Result<void> walkTree(std::string_view p, const platform::TreeVisitor& v) const override {
    return real_->walkTree(p, v);
  }
  base::Result<void> removeDirectory(std::string_view p, bool r) const override { return real_->removeDirectory(p, r); }
  base::Result<void> removeFile(std::string_view p) const override { return real_->removeFile(p); }
  base::Result<void> rename(std::string_view a, std::string_view b) const override { return real_->rename(a, b); }
  base::Result<void> markFromInternet(std::string_view p, std::string_view r, bool keep) const override {
    return real_->markFromInternet(p, r, keep);
  }

 protected:
  std::shared_ptr<platform::FileSystem> real_;
};

}  // namespace korvel::testing
