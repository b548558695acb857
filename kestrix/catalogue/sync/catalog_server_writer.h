// ICatalogServerWriter: copies the parsed catalogue into the game table of the café's game-menu
// server. CatalogSync calls WriteCatalogueToServer(sync) at the end of every refresh, after the
// list of games waiting for an update is renewed, without any of its locks held. The writer
// reads sync.catalogue() under sync.catalogueLock() and keeps what it wrote in
// sync.writtenCatalogue() (that map belongs to the writer).
// Thread-safety: called from the sync thread only.
#pragma once

namespace kestrix {

class CatalogSync;

class ICatalogServerWriter {
 public:
  virtual ~ICatalogServerWriter() = default;
  virtual void WriteCatalogueToServer(CatalogSync& sync) = 0;
};

}  // namespace kestrix
