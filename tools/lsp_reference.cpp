/*
 * Turns the markdown language reference into hover text. findSection scans the reference line by
 * line for a "##" or "###" heading equal to a title, case ignored, skipping fenced code. It
 * gathers the section's paragraphs before its first table, and its pipe tables as rows of cells.
 * The public functions pick a table by its first header cell and format one row, or several, as
 * markdown. The reference is scanned afresh on every call.
 */
#include "tools/lsp_reference.h"

#include <optional>
#include <vector>

#include "lang/text.h"

namespace tools::lsp {

namespace {

// A section of the reference: its heading, then its paragraphs and tables
// as they stand (code blocks left out).
struct Section {
  std::string title;
  // Each paragraph's lines are joined with single spaces.
  std::vector<std::string> paragraphs;                        // those before the first table
  std::vector<std::vector<std::vector<std::string>>> tables;  // rows of cells, header first
};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Outer pipes are dropped, then the row is split on the rest: "| a | b |" gives {"a", "b"}. Empty
// cells are kept, so columns stay aligned.
std::vector<std::string> cells(std::string_view row) {
  row = trimmed(row);
  if (!row.empty() && row.front() == '|') row.remove_prefix(1);
  if (!row.empty() && row.back() == '|') row.remove_suffix(1);
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= row.size(); ++i) {
    if (i == row.size() || row[i] == '|') {
      out.emplace_back(trimmed(row.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

// Matches rows such as "---" or ":--:". A row of empty cells also counts and is dropped.
bool separatorRow(const std::vector<std::string>& row) {
  for (const std::string& cell : row) {
    if (cell.find_first_not_of(":-") != std::string::npos) return false;
  }
  return true;
}

// The first section whose heading is `title`, case ignored.
std::optional<Section> findSection(std::string_view reference, std::string_view title) {
  std::optional<Section> section;
  std::string paragraph;
  bool fenced = false;
  bool inTable = false;
  auto flush = [&] {
    if (section && !paragraph.empty() && section->tables.empty()) {
      section->paragraphs.push_back(paragraph);
    }
    paragraph.clear();
  };
  size_t at = 0;
  // The <= lets a last line with no trailing newline be read as well.
  while (at <= reference.size()) {
    size_t end = reference.find('\n', at);
    if (end == std::string_view::npos) end = reference.size();
    const std::string_view line = trimmed(reference.substr(at, end - at));
    at = end + 1;
    if (line.starts_with("```")) {
      flush();
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    if (line.starts_with("## ") || line.starts_with("### ")) {
      flush();
      // The section ends at the next heading of either level, so subsections are not included.
      if (section) return section;
      const std::string_view heading = trimmed(line.substr(line.find(' ')));
      // The size check makes this a whole-heading match, not a match on a prefix.
      if (lang::sameName(heading, title) && heading.size() == title.size()) {
        section = Section{std::string(heading), {}, {}};
      }
      inTable = false;
      continue;
    }
    if (!section) continue;
    if (line.starts_with("|")) {
      flush();
      std::vector<std::string> row = cells(line);
      // A pipe line after any other line starts a new table; a blank line, text or heading ends
      // the current one.
      if (!inTable) section->tables.emplace_back();
      inTable = true;
      if (!separatorRow(row)) section->tables.back().push_back(std::move(row));
      continue;
    }
    inTable = false;
    if (line.empty()) {
      flush();
      continue;
    }
    // Paragraphs are joined here, but flush keeps them only until the first table appears.
    if (!paragraph.empty()) paragraph += ' ';
    paragraph += line;
  }
  flush();
  return section;
}

// `name` (or `name=`) as a table's first cell names it.
std::string cellName(std::string_view cell) {
  // "`freq=` in Hz" gives "freq". A cell without backticks is kept whole, minus a trailing '='.
  const size_t open = cell.find('`');
  if (open != std::string_view::npos) {
    const size_t close = cell.find('`', open + 1);
    if (close != std::string_view::npos) cell = cell.substr(open + 1, close - open - 1);
  }
  if (cell.ends_with('=')) cell.remove_suffix(1);
  return std::string(cell);
}

const std::vector<std::vector<std::string>>* tableHeaded(const Section& section,
                                                         std::string_view first) {
  for (const auto& table : section.tables) {
    if (!table.empty() && !table[0].empty() && lang::sameName(table[0][0], first) &&
        table[0][0].size() == first.size()) {
      return &table;
    }
  }
  return nullptr;
}

}  // namespace

// Bolds the title, adds at most two paragraphs, then one bullet per parameter row in the form "-
// name = third column (second column)". The first cell is shown as written.
std::string unitReference(std::string_view reference, std::string_view unit) {
  const std::optional<Section> section = findSection(reference, unit);
  if (!section) return "";
  std::string out = "**" + section->title + "**";
  for (size_t i = 0; i < section->paragraphs.size() && i < 2; ++i) {
    out += "\n\n" + section->paragraphs[i];
  }
  if (const auto* table = tableHeaded(*section, "Parameter")) {
    out += "\n";
    for (size_t r = 1; r < table->size(); ++r) {
      const auto& row = (*table)[r];
      out += "\n- " + row[0];
      if (row.size() > 2) out += " = " + row[2];
      if (row.size() > 1) out += " (" + row[1] + ")";
    }
  }
  return out;
}

namespace {

// The row of a section's table (its first column headed `column`) that
// names `name`, as "**Section** `name`" and a line per other column.
std::string rowReference(std::string_view reference, std::string_view sectionTitle,
                         std::string_view column, std::string_view parameter) {
  const std::optional<Section> section = findSection(reference, sectionTitle);
  if (!section) return "";
  const auto* table = tableHeaded(*section, column);
  if (!table) return "";
  const std::vector<std::string>& header = (*table)[0];
  for (size_t r = 1; r < table->size(); ++r) {
    const auto& row = (*table)[r];
    const std::string name = cellName(row[0]);
    // The name must match in full, case ignored.
    if (!lang::sameName(name, parameter) || name.size() != parameter.size()) continue;
    std::string out = "**" + section->title + "** `" + name + "`";
    // Cells beyond the header's width and empty cells are left out; each remaining cell is
    // labelled with its column heading.
    for (size_t c = 1; c < row.size() && c < header.size(); ++c) {
      if (!row[c].empty()) out += "\n\n" + header[c] + ": " + row[c];
    }
    return out;
  }
  return "";
}

}  // namespace

std::string parameterReference(std::string_view reference, std::string_view unit,
                               std::string_view parameter) {
  return rowReference(reference, unit, "Parameter", parameter);
}

std::string clockSettingReference(std::string_view reference, std::string_view setting) {
  return rowReference(reference, "Time", "Setting", setting);
}

// Every "Statement" row of "The file" whose form starts with the keyword is included, joined by
// blank lines. A second and third column add ": meaning" and "; then ...".
std::string keywordReference(std::string_view reference, std::string_view keyword) {
  const std::optional<Section> section = findSection(reference, "The file");
  if (!section) return "";
  const auto* table = tableHeaded(*section, "Statement");
  if (!table) return "";
  std::string out;
  for (size_t r = 1; r < table->size(); ++r) {
    const auto& row = (*table)[r];
    const std::string form = cellName(row[0]);
    const std::string_view first = std::string_view(form).substr(0, form.find(' '));
    if (!lang::sameName(first, keyword) || first.size() != keyword.size()) continue;
    out += (out.empty() ? "" : "\n\n") + std::string("`") + form + "`";
    if (row.size() > 1 && !row[1].empty()) out += ": " + row[1];
    if (row.size() > 2 && !row[2].empty()) out += "; then " + row[2];
  }
  return out;
}

}  // namespace tools::lsp
