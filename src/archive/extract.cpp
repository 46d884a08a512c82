// Writing the roots of an archive to disk. The folders and files are made in a tree that never
// follows a link lying in it, and the archive itself cannot make links because link entries are
// skipped.
#include <vector>

#include "archive/archive.h"
#include "core/strings.h"
#include "platform/tree.h"

namespace quorvane::archive {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTooBig = "архив распаковывается в слишком большой объём";

// One entry to write: a directory or a file of a root.
struct Job {
  std::size_t index;
  const Root* root;
  std::string path;  // inside the root, "/" separated, without a trailing "/"
  bool dir;
};

class Extractor {
 public:
  Extractor(const Reader& r, platform::NoFollowTree tree) : r_(r), tree_(std::move(tree)), buf_(kBufSize) {}

  core::Error run(const std::vector<Job>& jobs, std::uint64_t limit) {
    std::uint64_t written = 0;
    for (const Job& job : jobs) {
      std::string rel = job.root->Name;
      if (!job.path.empty()) rel += "/" + job.path;
      if (job.dir) {
        if (auto err = tree_.Enter(rel); err) return fail(err);
        continue;
      }
      std::size_t slash = rel.rfind('/');
      if (auto err = tree_.Enter(rel.substr(0, slash)); err) return fail(err);
      std::uint64_t n = 0;
      if (auto err = writeFile(job.index, rel.substr(slash + 1), rel, limit - written, n); err) return fail(err);
      written += n;
    }
    return {};
  }

 private:
  static constexpr std::size_t kBufSize = 256 * 1024;

  // Copies the entry into `leaf` of the current folder, at most allowance + 1 bytes; more than the
  // allowance is an error. `n` receives the bytes written.
  core::Error writeFile(std::size_t index, const std::string& leaf, const std::string& rel, std::uint64_t allowance,
                        std::uint64_t& n) {
    auto data = r_.OpenEntry(index);
    if (!data) return data.error();
    auto file = tree_.Create(leaf, rel);
    if (!file) return file.error();

    core::Error err;
    std::uint64_t cap = allowance == UINT64_MAX ? allowance : allowance + 1;
    while (n < cap) {
      auto got = data->Read(buf_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size(), cap - n)));
      if (!got) {
        err = got.error();
        break;
      }
      if (*got == 0) break;
      if ((err = file->Write(std::string_view(buf_.data(), *got)))) break;
      n += *got;
    }
    if (!err && n > allowance) err = core::Error::New(kTooBig);
    if (!err) {
      const Entry& e = r_.Entries()[index];
      if (!core::IsZero(e.Modified)) file->SetModified(e.Modified);
    }
    if (core::Error close_err = file->Close(); close_err && !err) err = close_err;
    return err;
  }

  // Removes what this extraction made and passes the error on.
  core::Error fail(const core::Error& err) {
    tree_.RemoveCreated();
    return err;
  }

  const Reader& r_;
  platform::NoFollowTree tree_;
  std::vector<char> buf_;
};

}  // namespace

core::Error Extract(const Reader& r, const std::vector<Root>& roots, const fs::path& dest, std::uint64_t limit) {
  for (const Root& root : roots) {
    if (!SafeFolderName(root.Name)) {
      return core::Error::New("недопустимое имя папки аддона в архиве: " + core::Quote(root.Name));
    }
  }

  // Plan first: every check that can refuse the archive runs before anything is written.
  const auto& entries = r.Entries();
  const fs::path base = dest.lexically_normal();
  std::vector<Job> jobs;
  std::uint64_t declared = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    auto [clean, ok] = detail::cleanName(e.Name);
    if (!ok) continue;
    auto [root, path] = detail::rootOf(clean, roots);
    if (!root || path.empty()) continue;
    const fs::path folder = (base / root->Name).lexically_normal();
    const std::string target = (folder / path).lexically_normal().string();
    const std::string inside = folder.string() + "/";
    if (!target.starts_with(inside) || target.size() == inside.size()) {
      return core::Error::New("архив пытается записать файл вне папки аддона: " + core::Quote(e.Name));
    }
    if (e.IsSymlink()) continue;
    bool dir = e.IsDir() || clean.back() == '/';
    if (path.back() == '/') path.remove_suffix(1);
    if (!dir) {
      if (e.Size > limit - declared) return core::Error::New(kTooBig);
      declared += e.Size;
    }
    jobs.push_back({.index = i, .root = root, .path = std::string(path), .dir = dir});
  }

  auto tree = platform::NoFollowTree::Open(dest);
  if (!tree) return tree.error();
  Extractor x(r, std::move(*tree));
  return x.run(jobs, limit);
}

}  // namespace quorvane::archive
