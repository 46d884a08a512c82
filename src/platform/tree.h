// Writing files into a folder without ever following a link that lies in it: every folder below
// the root is entered with no-follow opens, every file is created the same way, so a link placed
// in the tree (before or while it is written) never leads a write elsewhere.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace quorvane::platform {

// A file being written in a NoFollowTree.
class TreeFile {
 public:
  TreeFile() = default;
  TreeFile(TreeFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
  TreeFile& operator=(TreeFile&& o) noexcept;
  ~TreeFile();
  core::Error Write(std::string_view data);
  // Sets the file's times (a time the file system cannot hold is no error).
  void SetModified(core::Time t);
  core::Error Close();

 private:
  friend class NoFollowTree;
  TreeFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

class NoFollowTree {
 public:
  static core::Result<NoFollowTree> Open(const std::filesystem::path& root);
  NoFollowTree() = default;
  NoFollowTree(NoFollowTree&& o) noexcept;
  NoFollowTree& operator=(NoFollowTree&& o) noexcept;
  ~NoFollowTree();

  // Makes the folder `rel` ("/"-separated, relative to the root; empty for the root) current,
  // creating the folders that are missing.
  core::Error Enter(const std::string& rel);
  // Creates (or empties) the file `leaf` of the current folder; `rel` names it in errors.
  core::Result<TreeFile> Create(const std::string& leaf, const std::string& rel);
  // Removes everything this tree created, newest first.
  void RemoveCreated();

 private:
  explicit NoFollowTree(std::filesystem::path root) : root_(std::move(root)) {}
  void closeCurrent();
  std::filesystem::path root_;
  int root_fd_ = -1;
  int cur_fd_ = -1;
  std::string cur_rel_;
  std::vector<std::pair<std::string, bool>> created_;  // relative path, is a folder
};

}  // namespace quorvane::platform
