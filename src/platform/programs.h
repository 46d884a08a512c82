// The file names of the program's own files as this system spells them: the manager program and
// the uninstaller that the setup program leaves in the install folder, and the name of a setup
// program on the update site.
#pragma once

#include <string_view>

namespace quorvane::platform {

struct ProgramFiles {
  std::string_view Program;      // the manager program in the install folder
  std::string_view Uninstaller;  // the setup program's copy in the install folder: it marks an install
  // A setup program's file name, as a whole-name regular expression.
  std::string_view SetupPattern;
  // Every setup program's name begins with SetupPrefix and holds SetupMark somewhere after it
  // (an unfinished download of one too, whatever it has appended).
  std::string_view SetupPrefix;
  std::string_view SetupMark;
};

const ProgramFiles& OwnFiles();

}  // namespace quorvane::platform
