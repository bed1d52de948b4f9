// The record of one two-pass odd-page run: the document, where the result
// goes, the LibreOffice program and the headings of the sections that must
// start on an odd page (the other settings are carried for callers).
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vornel::enforce::config {

struct EnforceConfig {
  std::filesystem::path libreoffice_path;
  std::filesystem::path docx_input;
  std::filesystem::path docx_output;
  std::vector<std::string> odd_page_sections;
  std::vector<std::pair<int, std::string>> section_sectpr_map;
  std::set<std::string> front_matter_headings;
  std::string body_header_rId_odd;
  std::string body_header_rId_even;
  std::string body_footer_rId;
  std::string body_footer_rId_even;
  std::string pg_mar_top = "1418";
  std::string pg_mar_right = "1134";
  std::string pg_mar_bottom = "850";
  std::string pg_mar_left = "1587";
  std::string pg_mar_header = "1134";
  std::string pg_mar_footer = "567";
  std::string body_pg_num_fmt = "decimal";

  // The three paths are required.
  EnforceConfig(std::filesystem::path libreoffice, std::filesystem::path input, std::filesystem::path output)
      : libreoffice_path(std::move(libreoffice)), docx_input(std::move(input)), docx_output(std::move(output)) {}

  // Both the odd-page header and the page-number footer of the body are named.
  [[nodiscard]] bool has_body_header_config() const { return !body_header_rId_odd.empty() && !body_footer_rId.empty(); }
};

}  // namespace vornel::enforce::config
