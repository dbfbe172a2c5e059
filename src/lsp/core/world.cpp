/*
 * Keeps the open editor documents, the compiler's overlay of unsaved texts and the per-file sets
 * of open URIs in step, and builds each document's analysis on demand. `did_open`, `did_change`
 * and `did_close` edit all three together, while `analysis` reads a document's text and caches the
 * result until the next change clears it. The prelude is analysed once, when the World is built.
 */
#include "lsp/core/world.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "compiler/prelude.h"
#include "lsp/core/uri.h"

namespace dravelin::lsp {

// The symbol index is built only when the tolerant parse produced a program; otherwise the
// analysis has no index.
AnalysisPtr analyze_document(std::string uri, std::optional<std::filesystem::path> path, std::string text,
                             PositionEncoding encoding) {
  LineIndex line_index(text, encoding);
  TolerantParse parse = recover_parse(text);
  std::optional<SymbolIndex> index;
  if (parse.program) index = build_symbol_index(*parse.program, text);
  return std::make_shared<const Analysis>(Analysis{std::move(text), std::move(line_index), std::move(parse),
                                                   std::move(path), std::move(index), std::move(uri)});
}

std::string document_key(const Analysis& analysis) {
  // A document with a path is identified by its source key, so an open document and the same file
  // read from disk compare equal.
  if (analysis.path) return compiler::display_path(compiler::source_key(*analysis.path, {}));
  return analysis.uri;
}

World::World(PositionEncoding encoding, std::vector<std::filesystem::path> workspace_roots,
             compiler::ModuleSources module_sources, DiskLimits limits)
    : encoding_(encoding),
      workspace_roots_(std::move(workspace_roots)),
      module_sources_(std::move(module_sources)),
      limits_(limits),
      prelude_(analyze_document(std::string(kPreludeUri), std::nullopt, std::string(compiler::prelude_text()),
                                encoding)) {}

// Each change to the documents either happens whole or not at all, so that memory that runs out in the middle of
// one leaves the documents, the overlay and the open files agreeing: what may fail is done first, and the rest
// cannot fail or is undone.

void World::did_open(std::string uri, std::string text, int32_t version) {
  // The whole document, including the overlay copy of the text, is built before anything in the
  // World changes, so a failed allocation here leaves the World untouched.
  Document document;
  document.path = uri_to_path(uri);
  std::optional<std::string> overlay_text;
  if (document.path) {
    document.key = module_sources_.key(*document.path);
    overlay_text = text;
  }
  document.text = std::move(text);
  document.uri = uri;
  document.version = version;
  // Reopening a URI that is already open first closes it, so the emplace below always inserts a
  // new entry.
  did_close(uri);
  const auto opened = documents_.emplace(std::move(uri), std::move(document)).first;
  const std::optional<std::filesystem::path>& key = opened->second.key;
  if (!key) return;
  // The overlay is written last, so if either step throws, only the open-file entry needs undoing,
  // along with the document itself.
  try {
    open_files_[*key].insert(opened->first);
    module_sources_.overlay[*key] = std::move(*overlay_text);
  } catch (...) {
    if (auto file = open_files_.find(*key); file != open_files_.end()) {
      file->second.erase(opened->first);
      if (file->second.empty()) open_files_.erase(file);
    }
    documents_.erase(opened);
    throw;
  }
}

void World::did_change(const std::string& uri, const std::vector<ContentChange>& changes, int32_t version) {
  auto found = documents_.find(uri);
  if (found == documents_.end()) return;
  Document& document = found->second;
  // The changes apply to a copy, which takes the text's place once all of them did.
  std::optional<std::string> text;
  // A change without a range replaces the whole text, and any ranged changes after it apply to
  // that replacement.
  for (const ContentChange& change : changes) {
    if (!change.range) {
      text = change.text;
      continue;
    }
    const std::string& before = text ? *text : document.text;
    const LineIndex lines(before, encoding_);
    const size_t start = lines.offset(before, change.range->start);
    // The end is clamped to the start, so a reversed range inserts at the start instead of erasing
    // a negative length.
    const size_t end = std::max(start, lines.offset(before, change.range->end));
    if (!text) text = document.text;
    text->replace(start, end - start, change.text);
  }
  if (text) {
    // The overlay copy is made before the document's text is replaced, so a failure here leaves
    // both unchanged.
    if (document.key) module_sources_.overlay[*document.key] = *text;
    document.text = std::move(*text);
  }
  document.version = version;
  // The version and the cleared analysis take effect even when no change altered the text.
  document.analysis.reset();
}

void World::did_close(const std::string& uri) {
  auto found = documents_.find(uri);
  if (found == documents_.end()) return;
  if (const std::optional<std::filesystem::path>& key = found->second.key) {
    auto file = open_files_.find(*key);
    std::set<std::string>& uris = file->second;
    if (uris.size() > 1) {
      // Another URI of the same file stays open: its text is what imports of the file read from now on.
      const std::string& next = *uris.begin() != uri ? *uris.begin() : *std::next(uris.begin());
      module_sources_.overlay[*key] = documents_.at(next).text;
      uris.erase(uri);
    } else {
      open_files_.erase(file);
      module_sources_.overlay.erase(*key);
    }
  }
  documents_.erase(found);
}

std::optional<int32_t> World::version(const std::string& uri) const {
  auto found = documents_.find(uri);
  if (found == documents_.end()) return std::nullopt;
  return found->second.version;
}

std::vector<std::string> World::open_uris() const {
  std::vector<std::string> uris;
  uris.reserve(documents_.size());
  for (const auto& [uri, document] : documents_) uris.push_back(uri);
  return uris;
}

AnalysisPtr World::analysis(const std::string& uri) {
  // The prelude URI is answered even though the prelude is never among the open documents.
  if (uri == kPreludeUri) return prelude_;
  auto found = documents_.find(uri);
  if (found == documents_.end()) return nullptr;
  Document& document = found->second;
  // The analysis is built from the current text and kept until `did_change` resets it.
  if (!document.analysis)
    document.analysis = analyze_document(document.uri, document.path, document.text, encoding_);
  return document.analysis;
}

}  // namespace dravelin::lsp
