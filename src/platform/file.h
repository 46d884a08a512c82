// Files that come from outside the program (a path the user typed, a file another copy wrote):
// opened so that nothing but a regular file is ever read, and without blocking on what is not one
// (a pipe, a device). And private files: a folder only the user can enter, files created new in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace quorvane::platform {

// The path names no entry (or a link that leads nowhere).
inline const core::Sentinel ErrNoFile{"no such file"};
// The path names a folder.
inline const core::Sentinel ErrIsFolder{"is a folder"};
// The path names something that is neither a file nor a folder: a pipe, a device, a socket.
inline const core::Sentinel ErrNotRegular{"not a regular file"};
// The system's antivirus refused the file (a system that reports it as an error of its own).
inline const core::Sentinel ErrVirusBlocked{"the antivirus refused the file"};

// A regular file opened for reading.
class InputFile {
 public:
  // Opens the path for reading when it is a regular file. Links are followed unless no_links is
  // set (a link is then ErrNotRegular). ErrNoFile, ErrIsFolder and ErrNotRegular say what it is
  // otherwise; opening never waits for a writer or a device.
  static core::Result<InputFile> Open(const std::filesystem::path& path, bool no_links = false);

  InputFile() = default;
  InputFile(InputFile&& o) noexcept;
  InputFile& operator=(InputFile&& o) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Up to n bytes; 0 at the end.
  core::Result<std::size_t> Read(char* buf, std::size_t n);
  // The size when opened.
  std::uint64_t Size() const { return size_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::filesystem::path path_;
};

// A file created new (never an existing one, never through a link), readable by the user only.
class OutputFile {
 public:
  static core::Result<OutputFile> CreateNew(const std::filesystem::path& path);

  OutputFile() = default;
  OutputFile(OutputFile&& o) noexcept;
  OutputFile& operator=(OutputFile&& o) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  core::Error Write(std::string_view data);
  // Closes the file; its error, if the system reported one.
  core::Error Close();

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// Makes `dir` (and its missing parents) a folder only the user can enter. An existing folder is
// made private; a link or anything else in its place is an error.
core::Error PrivateFolder(const std::filesystem::path& dir);

// At most `limit` bytes of a regular file that is not a link; larger files are an error.
core::Result<std::string> ReadSmallFile(const std::filesystem::path& path, std::size_t limit);

}  // namespace quorvane::platform
