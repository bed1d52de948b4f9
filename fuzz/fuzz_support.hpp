// What the analyzer harnesses share: one scratch file per process for the
// bytes under test (the analyzer reads packages from paths), and the call
// with the typed errors the analyzer documents caught.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/regex.hpp"
#include "base/xml.hpp"
#include "vornel/ir/analyzer.hpp"
#include "vornel/ir/package.hpp"

namespace vornel::fuzz {

// Writes `bytes` to this process's scratch package and returns its path.
inline std::filesystem::path scratch_package(std::string_view bytes) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vornel-fuzz-" + std::to_string(::getpid()) + ".docx");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// analyze_document on the package at `path`; the documented typed errors
// (invalid package, malformed part, missing body, match limit) are answers,
// anything else escapes to the fuzzer.
inline void analyze(const std::filesystem::path& path) {
  try {
    (void)ir::analyzer::analyze_document(path);
  } catch (const ir::package::InvalidPackageError&) {
  } catch (const base::xml::ParseError&) {
  } catch (const ir::analyzer::MissingBodyError&) {
  } catch (const base::regex::MatchLimitError&) {
  }
}

}  // namespace vornel::fuzz
