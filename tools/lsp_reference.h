// What the language reference (docs/language.md) says of a unit, one of its
// parameters or a statement keyword, as hover text: the reference is built
// into the tool, so that an editor's help is the text the users read too.
#pragma once

#include <string>
#include <string_view>

namespace tools::lsp {

// The reference as built into the tool.
std::string_view languageReference();

// Markdown, empty when the reference says nothing of it. Names are compared
// as the language compares them: case is ignored.
std::string unitReference(std::string_view reference, std::string_view unit);
std::string parameterReference(std::string_view reference, std::string_view unit,
                               std::string_view parameter);
std::string keywordReference(std::string_view reference, std::string_view keyword);
// A setting of the clock line (tick, slots, bpm, rows).
std::string clockSettingReference(std::string_view reference, std::string_view setting);

}  // namespace tools::lsp
