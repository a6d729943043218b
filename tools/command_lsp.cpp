// synth lsp: a language server for song texts on standard input and output.
// Messages are JSON-RPC with Content-Length headers; stdout carries nothing
// else, and the server's own notes go to stderr. Each open text is read
// again on every change: the assembler's diagnostics are published at their
// places, and completion, hover, definitions, references, the outline and
// quick fixes come from lsp_document.h.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "lang/assembler.h"
#include "lang/text.h"
#include "tools/commands.h"
#include "tools/lsp_document.h"
#include "tools/lsp_reference.h"

namespace tools {
namespace {

using nlohmann::json;

// The protocol's error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
// The four codes above are JSON-RPC's own; this one is the Language Server Protocol's code for a
// request that arrives before initialize.
constexpr int kServerNotInitialized = -32002;

// A request whose parameters do not fit its method.
struct BadParams {
  // Thrown by the handlers when a method's parameters do not fit it. handle catches it and answers
  // with kInvalidParams for a request, or writes a line to stderr for a notification, which gets
  // no reply.
  std::string message;
};

// Turns the document's positions and ranges into the protocol's JSON objects.
json position(const lsp::Position& p) {
  return {{"line", p.line}, {"character", p.character}};
}
json range(const lsp::Range& r) {
  return {{"start", position(r.start)}, {"end", position(r.end)}};
}

// The protocol's DiagnosticSeverity numbers: errors 1, warnings 2, and notes 3, which is
// Information.
int severityCode(lang::Severity s) {
  switch (s) {
    case lang::Severity::kError: return 1;
    case lang::Severity::kWarning: return 2;
    case lang::Severity::kNote: return 3;
  }
  // Reached only for a value outside the enumerators, which is then treated as a note.
  return 3;
}

// The protocol's CompletionItemKind numbers: keywords 14 (Keyword), units 7 (Class), parameters 10
// (Property), values 20 (EnumMember), patterns 18 (Reference), instruments 5 (Field) and labels 6
// (Variable). Any other value gets 1 (Text).
int completionKind(lsp::Completion::Kind kind) {
  switch (kind) {
    case lsp::Completion::kKeyword: return 14;
    case lsp::Completion::kUnit: return 7;
    case lsp::Completion::kParameter: return 10;
    case lsp::Completion::kValue: return 20;
    case lsp::Completion::kPattern: return 18;
    case lsp::Completion::kInstrument: return 5;
    case lsp::Completion::kLabel: return 6;
  }
  return 1;
}

// The protocol's SymbolKind numbers: patterns 18 (Array), tracks 23 (Struct), instruments 5
// (Class) and globals 2 (Module). Any other value gets 1 (File).
int outlineKind(lsp::Outline::Kind kind) {
  switch (kind) {
    case lsp::Outline::kPattern: return 18;
    case lsp::Outline::kTrack: return 23;
    case lsp::Outline::kInstrument: return 5;
    case lsp::Outline::kGlobal: return 2;
  }
  return 1;
}

// Keeps the open documents, each keyed by its URI, together with the initialize, shutdown and exit
// state. Each message is read from stdin, handled, and answered on stdout before the next one is
// read.
class Server {
 public:
  // Serves until `exit` or the end of input. The protocol asks for exit
  // code 0 after a shutdown, else 1: without one, says how it ended.
  Status run() {
    std::string body;
    while (true) {
      // A header block without a usable length is skipped, and reading goes on with the next
      // message.
      const int read = readMessage(body);
      if (read < 0) break;
      if (read == 0) continue;
      handle(body);
      // Only an exit notification sets exitCode_, so the server stops right after handling it.
      if (exitCode_) {
        if (*exitCode_ == 0) return {};
        return Error{"the client asked to exit without a shutdown"};
      }
    }
    // If input ends after a shutdown request, the run still counts as a success.
    if (shutdown_) return {};
    return Error{"standard input ended without a shutdown"};
  }

 private:
  // 1 with a message's body, 0 for a header without a usable length, -1 at
  // the end of input.
  int readMessage(std::string& body) {
    // A length of -1 means no usable Content-Length has been seen. `any` records that a header
    // line was seen, so blank lines before the first header are skipped.
    long length = -1;
    std::string line;
    bool any = false;
    while (true) {
      line.clear();
      int c;
      while ((c = std::getchar()) != EOF && c != '\n') line += static_cast<char>(c);
      // End of input in the middle of the headers ends the server, and any partial line is
      // dropped.
      if (c == EOF) return -1;
      // Headers end in CRLF; removing the '\r' lets an empty line mark the end of the block.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) {
        if (any) break;
        continue;
      }
      any = true;
      constexpr std::string_view kLength = "content-length:";
      // The line must be longer than the prefix, so a header with nothing after its colon gives no
      // length. Other headers, such as Content-Type, are ignored, and a later Content-Length
      // replaces an earlier one.
      if (line.size() > kLength.size() &&
          lang::sameName(std::string_view(line).substr(0, kLength.size()), kLength)) {
        char* end = nullptr;
        // strtol skips the space after the colon, so "Content-Length: 52" gives 52. Only the end
        // of the line or a space may follow the digits: "12x" sets the length back to -1.
        length = std::strtol(line.c_str() + kLength.size(), &end, 10);
        if (*end != '\0' && *end != ' ') length = -1;
      }
    }
    // The body of a skipped message is not read, so its bytes are read as header lines on the next
    // call.
    if (length < 0) {
      std::fprintf(stderr, "synth lsp: a message without a Content-Length, skipped\n");
      return 0;
    }
    body.resize(static_cast<size_t>(length));
    // A body shorter than its stated length means input has ended.
    if (length > 0 && std::fread(body.data(), 1, body.size(), stdin) != body.size()) return -1;
    return 1;
  }

  void send(const json& message) {
    // Compact output that is not forced to ASCII; strings with bad UTF-8 get replacement
    // characters instead of a thrown exception.
    const std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    // The length counts the bytes of the dump, which is why stdout is in binary mode on Windows.
    std::fprintf(stdout, "Content-Length: %zu\r\n\r\n", text.size());
    std::fwrite(text.data(), 1, text.size(), stdout);
    // The flush sends each message at once, since the client waits for it.
    std::fflush(stdout);
  }
  void respond(const json& id, json result) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
  }
  void fail(const json& id, int code, const std::string& message) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
  }

  void handle(const std::string& body) {
    // Parsing without exceptions returns a discarded value for text that is not JSON.
    json message = json::parse(body, nullptr, false);
    if (message.is_discarded()) {
      fail(nullptr, kParseError, "the message is not JSON");
      return;
    }
    if (!message.is_object()) {
      fail(nullptr, kInvalidRequest, "the message is not an object");
      return;
    }
    const bool hasId = message.contains("id");
    json id = hasId ? message["id"] : json();
    // An id of the wrong type cannot be echoed back, so the error is sent with a null id.
    if (hasId && !id.is_string() && !id.is_number_integer() && !id.is_null()) {
      fail(nullptr, kInvalidRequest, "'id' is neither a number nor a string");
      return;
    }
    if (!message.contains("method")) {
      // A response to a request of ours: there are none to wait for.
      if (hasId && (message.contains("result") || message.contains("error"))) return;
      fail(id, kInvalidRequest, "the message has no 'method'");
      return;
    }
    if (!message["method"].is_string() || message.value("jsonrpc", "") != "2.0") {
      fail(id, kInvalidRequest,
           message["method"].is_string() ? "'jsonrpc' is not \"2.0\"" : "'method' is no string");
      return;
    }
    const std::string method = message["method"];
    // Missing params become an empty object, so a handler's at() throws json's out_of_range, which
    // the catch below reports as invalid parameters.
    const json params = message.contains("params") ? message["params"] : json::object();
    try {
      if (hasId) {
        request(id, method, params);
      } else {
        notification(method, params);
      }
    } catch (const BadParams& bad) {
      // A request gets an error reply; a notification cannot have one, so the problem goes only to
      // stderr.
      if (hasId)
        fail(id, kInvalidParams, method + ": " + bad.message);
      else
        std::fprintf(stderr, "synth lsp: %s: %s\n", method.c_str(), bad.message.c_str());
    } catch (const json::exception& e) {
      const std::string what = method + ": bad parameters (" + e.what() + ")";
      if (hasId)
        fail(id, kInvalidParams, what);
      else
        std::fprintf(stderr, "synth lsp: %s\n", what.c_str());
    }
  }

  void request(const json& id, const std::string& method, const json& params) {
    // initialize is answered at any time, before the other checks.
    if (method == "initialize") {
      initialized_ = true;
      respond(id, initializeResult());
      return;
    }
    // The checks come in this order: before initialize everything else is refused as not
    // initialized, and after shutdown everything is refused as shut down.
    if (!initialized_) {
      fail(id, kServerNotInitialized, "the server is not initialized");
      return;
    }
    if (shutdown_) {
      fail(id, kInvalidRequest, "the server is shut down");
      return;
    }
    if (method == "shutdown") {
      shutdown_ = true;
      respond(id, nullptr);
    } else if (method == "textDocument/completion") {
      auto [document, at] = place(params);
      json items = json::array();
      for (const lsp::Completion& c : document.complete(at)) {
        json item = {{"label", c.label}, {"kind", completionKind(c.kind)}, {"detail", c.detail}};
        // insertText is sent only when the completion inserts text other than its label.
        if (!c.insert.empty()) item["insertText"] = c.insert;
        items.push_back(std::move(item));
      }
      respond(id, {{"isIncomplete", false}, {"items", std::move(items)}});
    } else if (method == "textDocument/hover") {
      auto [document, at] = place(params);
      const std::string text = document.hover(at, lsp::languageReference());
      // An empty hover text is answered with null, which means there is nothing to show.
      if (text.empty()) {
        respond(id, nullptr);
      } else {
        respond(id, {{"contents", {{"kind", "markdown"}, {"value", text}}}});
      }
    } else if (method == "textDocument/definition") {
      auto [document, at] = place(params);
      // The URI of the request is sent back, since every location is inside the same document.
      const std::string uri = params.at("textDocument").at("uri");
      json result = nullptr;
      // The first occurrence marked as a definition is the answer; a place with no symbol, or a
      // symbol with no definition, gives null.
      if (auto symbol = document.symbolAt(at)) {
        for (const lsp::Symbol& s : document.occurrences(*symbol)) {
          if (s.definition) {
            result = {{"uri", uri}, {"range", range(document.range(s.span))}};
            break;
          }
        }
      }
      respond(id, result);
    } else if (method == "textDocument/references") {
      auto [document, at] = place(params);
      const std::string uri = params.at("textDocument").at("uri");
      const bool declaration =
          params.contains("context") && params["context"].value("includeDeclaration", false);
      json result = json::array();
      if (auto symbol = document.symbolAt(at)) {
        for (const lsp::Symbol& s : document.occurrences(*symbol)) {
          if (s.definition && !declaration) continue;
          result.push_back({{"uri", uri}, {"range", range(document.range(s.span))}});
        }
      }
      respond(id, result);
    } else if (method == "textDocument/documentSymbol") {
      const lsp::Document& document = documentOf(params);
      json result = json::array();
      for (const lsp::Outline& o : document.outline()) {
        const lsp::Range header = document.range(o.header);
        // An outline entry's range runs from the start of the header's line to the column
        // utf16Column gives for character 1 << 20 of that line.
        const int width = lsp::utf16Column(document.line(header.start.line), 1 << 20);
        const lsp::Range whole{{header.start.line, 0}, {header.start.line, width}};
        // The name is selected where it lies on the header's line; otherwise the whole header is
        // selected.
        const lsp::Range name =
            o.name_span.line == o.header.line ? document.range(o.name_span) : header;
        result.push_back({{"name", o.name},
                          {"kind", outlineKind(o.kind)},
                          {"range", range(whole)},
                          {"selectionRange", range(name)}});
      }
      respond(id, result);
    } else if (method == "textDocument/codeAction") {
      const std::string uri = params.at("textDocument").at("uri");
      // Called only for its check: a document that is not open raises BadParams.
      documentOf(params);
      json actions = json::array();
      for (const json& diagnostic : params.at("context").at("diagnostics")) {
        // suggestionOf takes the replacement from the diagnostic's message, and a diagnostic that
        // has none offers no fix.
        const auto suggestion = lsp::suggestionOf(diagnostic.value("message", ""));
        if (!suggestion) continue;
        // The fix replaces exactly the diagnostic's range with the suggestion.
        json edit = {{"range", diagnostic.at("range")}, {"newText", *suggestion}};
        actions.push_back({{"title", "Change to '" + *suggestion + "'"},
                           {"kind", "quickfix"},
                           {"isPreferred", true},
                           {"diagnostics", json::array({diagnostic})},
                           {"edit", {{"changes", {{uri, json::array({edit})}}}}}});
      }
      respond(id, actions);
    } else {
      fail(id, kMethodNotFound, "no method '" + method + "'");
    }
  }

  void notification(const std::string& method, const json& params) {
    if (method == "exit") {
      // exit is 0 after a shutdown and 1 without one; run ends as soon as it sees this.
      exitCode_ = shutdown_ ? 0 : 1;
    } else if (method == "textDocument/didOpen") {
      const json& item = params.at("textDocument");
      update(item.at("uri"), item.at("text"));
    } else if (method == "textDocument/didChange") {
      const std::string uri = params.at("textDocument").at("uri");
      const json& changes = params.at("contentChanges");
      // An absent list makes at() throw; an empty list or one that is not an array raises
      // BadParams.
      if (!changes.is_array() || changes.empty()) throw BadParams{"no 'contentChanges'"};
      // Whole texts only, as the server asks for: the last one is the text.
      const json& last = changes.back();
      // A change with a range would be an incremental edit, which the capabilities do not ask for.
      if (last.contains("range")) throw BadParams{"a change of part of the text"};
      update(uri, last.at("text"));
    } else if (method == "textDocument/didClose") {
      const std::string uri = params.at("textDocument").at("uri");
      // Publishing an empty list clears the closed document's diagnostics in the client.
      documents_.erase(uri);
      send({{"jsonrpc", "2.0"},
            {"method", "textDocument/publishDiagnostics"},
            {"params", {{"uri", uri}, {"diagnostics", json::array()}}}});
    }
    // Other notifications (initialized, $/..., settings) need nothing.
  }

  // "change": 1 asks for whole texts on each change, which is what didChange relies on.
  json initializeResult() const {
    return {{"capabilities",
             {{"positionEncoding", "utf-16"},
              {"textDocumentSync", {{"openClose", true}, {"change", 1}}},
              {"completionProvider", {{"triggerCharacters", {"=", "+", "."}}}},
              {"hoverProvider", true},
              {"definitionProvider", true},
              {"referencesProvider", true},
              {"documentSymbolProvider", true},
              {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}}}},
            {"serverInfo", {{"name", "synth lsp"}}}};
  }

  // Builds the document and assembles the text again, mapping each diagnostic's span to a protocol
  // range through the new document. It then replaces any earlier document for the URI and
  // publishes the complete list, which may be empty.
  void update(const std::string& uri, const std::string& text) {
    auto document = std::make_unique<lsp::Document>(text);
    const lang::AssembledSong song = lang::assemble(text);
    json diagnostics = json::array();
    for (const lang::Diagnostic& d : song.diagnostics) {
      diagnostics.push_back({{"range", range(document->range(d.span))},
                             {"severity", severityCode(d.severity)},
                             {"source", "synth"},
                             {"message", d.message}});
    }
    documents_[uri] = std::move(document);
    send({{"jsonrpc", "2.0"},
          {"method", "textDocument/publishDiagnostics"},
          {"params", {{"uri", uri}, {"diagnostics", std::move(diagnostics)}}}});
  }

  // Raises BadParams for a URI that is not open. The reference it returns stays valid until that
  // URI is updated or closed.
  const lsp::Document& documentOf(const json& params) const {
    const std::string uri = params.at("textDocument").at("uri");
    auto found = documents_.find(uri);
    if (found == documents_.end()) throw BadParams{"'" + uri + "' is not open"};
    return *found->second;
  }

  std::pair<const lsp::Document&, lsp::Position> place(const json& params) const {
    const lsp::Document& document = documentOf(params);
    const json& p = params.at("position");
    // get<int> throws json's type_error for a value that is not a number, and that error is
    // reported as bad parameters.
    lsp::Position at{p.at("line").get<int>(), p.at("character").get<int>()};
    if (at.line < 0 || at.character < 0) throw BadParams{"a negative position"};
    return {document, at};
  }

  std::map<std::string, std::unique_ptr<lsp::Document>> documents_;
  bool initialized_ = false;
  bool shutdown_ = false;
  std::optional<int> exitCode_;
};

// The lsp command takes no options, but addCommand needs an options type to hold.
struct LspOptions {};

Status runLsp(const LspOptions&) {
#ifdef _WIN32
  // Lengths count bytes: no line ends may change on the way.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  // A new server is made for each run, with no documents open.
  return Server().run();
}

}  // namespace

// Registers lsp, which has no arguments; runLsp then serves until exit or the end of input.
void addLspCommand(CLI::App& tool, int& exitCode) {
  auto [command, options] =
      addCommand(tool, exitCode, "lsp",
                 "serve editors: a language server for song texts on stdin/stdout", runLsp);
  command.footer(
      "Speaks the Language Server Protocol on standard input and output:\n"
      "diagnostics as you type with quick fixes, completion, hover,\n"
      "definitions, references and the outline. Exits 0 after a shutdown\n"
      "request, 1 otherwise. editors/README.md sets up editors.");
}

}  // namespace tools
