#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/strings.h"
#include "setup/libraries.h"
#include "setup/running.h"

namespace quorvane::setup {

namespace {

// The program interpreter (the dynamic loader) that an ELF program asks for; empty when the bytes
// are no 64-bit ELF program or name none.
std::string interpreterOf(std::string_view elf) {
  Elf64_Ehdr eh;
  if (elf.size() < sizeof eh) return {};
  std::memcpy(&eh, elf.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return {};
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    const std::size_t at = eh.e_phoff + std::size_t{i} * eh.e_phentsize;
    Elf64_Phdr ph;
    if (at + sizeof ph > elf.size()) return {};
    std::memcpy(&ph, elf.data() + at, sizeof ph);
    if (ph.p_type != PT_INTERP) continue;
    if (ph.p_offset + ph.p_filesz > elf.size() || ph.p_filesz == 0) return {};
    std::string path(elf.data() + ph.p_offset, ph.p_filesz);
    if (auto nul = path.find('\0'); nul != std::string::npos) path.resize(nul);
    return path;
  }
  return {};
}

// "\tlibfoo.so.1 => not found" lines of the loader's listing.
std::vector<std::string> notFound(std::string_view listing) {
  std::vector<std::string> out;
  for (const auto& line : core::Split(listing, "\n")) {
    std::string_view l = core::TrimSpace(line);
    auto arrow = l.find(" => not found");
    if (arrow != std::string_view::npos && arrow > 0) out.emplace_back(l.substr(0, arrow));
  }
  return out;
}

}  // namespace

std::vector<std::string> MissingLibraries(std::string_view program) {
  const std::string interp = interpreterOf(program);
  if (interp.empty()) return {};
  if (::access(interp.c_str(), X_OK) != 0) return {interp};
  // The loader lists what it would load for the program, without running any of its code. The
  // program is handed over as an in-memory file, so nothing is written anywhere for the check.
  int fd = ::memfd_create("quorvane", 0);
  if (fd < 0) return {};
  std::size_t done = 0;
  while (done < program.size()) {
    ssize_t n = ::write(fd, program.data() + done, program.size() - done);
    if (n <= 0) {
      ::close(fd);
      return {};
    }
    done += static_cast<std::size_t>(n);
  }
  // In tracing mode the loader reports each library it cannot find ("--list" stops at the first).
  auto listed = RunCapture({interp, "/proc/self/fd/" + std::to_string(fd)}, std::chrono::seconds(20),
                           {"LD_TRACE_LOADED_OBJECTS=1"});
  ::close(fd);
  if (listed) return notFound(*listed);
  // The loader ends with a failure status when a library is missing; its listing still says which.
  if (const auto* text = listed.error().As<std::string>()) return notFound(*text);
  return {};
}

std::string MissingLibrariesMessage(const std::vector<std::string>& missing, std::span<const LibraryPackage> table) {
  std::vector<std::string> packages, unknown;
  for (const auto& soname : missing) {
    std::string pkg;
    for (const auto& row : table) {
      if (soname == row.soname) pkg = row.package;
    }
    if (pkg.empty()) {
      unknown.push_back(soname);
    } else if (std::find(packages.begin(), packages.end(), pkg) == packages.end()) {
      packages.push_back(pkg);
    }
  }
  std::string text =
      "Quorvane не сможет запуститься: в системе не хватает библиотек " + core::Join(missing, ", ") + ".\n\n";
  if (!packages.empty()) {
    const std::string list = core::Join(packages, " ");
    text += "Установите пакеты: " + list + "\n(например: sudo apt install " + list + ")";
    if (!unknown.empty()) text += "\nи пакеты, в которых есть " + core::Join(unknown, ", ");
    text += ",\nи запустите установку снова.";
  } else {
    text += "Установите пакеты, в которых они есть, и запустите установку снова.";
  }
  return text;
}

core::Error CheckLibraries(std::string_view program) {
  std::vector<std::string> missing = MissingLibraries(program);
  if (missing.empty()) return {};
  return core::Error::New(MissingLibrariesMessage(missing, PayloadLibraries()));
}

}  // namespace quorvane::setup
