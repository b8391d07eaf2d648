/*
 * Looks for the help file in a fixed order and returns the first path naming a regular file. It
 * uses the error_code overloads of std::filesystem, so a missing or unreadable directory simply
 * counts as not found. The case-insensitive search accepts a match only when it is the single one
 * in the directory.
 */
#include "config/help_locate.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace dvconfig {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// The one regular file in `directory` whose name equals `name` ignoring case.
std::string unique_case_match(const std::string& directory, const std::string& name) {
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  if (ec) return {};
  const std::string wanted = lower(name);
  std::string found;
  int matches = 0;
  for (const auto& entry : it) {
    // Names are compared byte by byte after std::tolower; directories and other non-regular
    // entries with the right name do not count.
    if (lower(entry.path().filename().string()) != wanted || !is_file(entry.path())) continue;
    found = entry.path().string();
    ++matches;
  }
  // Two files whose names differ only in case give no match at all, rather than one picked by
  // directory order.
  return matches == 1 ? found : std::string();
}

}  // namespace

std::string locate_help_file(const std::string& directory, const std::string& installed_path) {
  return locate_help_file(directory, std::vector<std::string>{installed_path});
}

std::string locate_help_file(const std::string& directory,
                             const std::vector<std::string>& installed_paths) {
  const std::filesystem::path exact = std::filesystem::path(directory) / help_file_name;
  if (is_file(exact)) return exact.string();
  std::string match = unique_case_match(directory, help_file_name);
  if (!match.empty()) return match;
  for (const std::string& installed : installed_paths) {
    // Empty entries are skipped, so an unset configured path is never tried.
    if (!installed.empty() && is_file(installed)) return installed;
  }
  return {};
}

std::vector<std::string> installed_help_paths(const std::string& program_path,
                                              const std::string& configured_path) {
  std::vector<std::string> paths;
  if (!program_path.empty()) {
    // For example, /usr/bin/dvconfig gives /usr/bin/../share/dialvet/dvconfig.hlp, which
    // lexically_normal turns into /usr/share/dialvet/dvconfig.hlp.
    const std::filesystem::path beside = std::filesystem::path(program_path).parent_path() /
                                         ".." / "share" / "dialvet" / help_file_name;
    paths.push_back(beside.lexically_normal().string());
  }
  if (!configured_path.empty()) paths.push_back(configured_path);
  return paths;
}

std::string running_program_path() {
  std::error_code ec;
  // Where /proc/self/exe is unavailable, the error yields an empty string, and
  // installed_help_paths then leaves out the beside-the-program place.
  const std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

}  // namespace dvconfig
