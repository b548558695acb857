// ICatalogMerger: the steps that carry a parsed cloud catalogue into the local game table.
//
// CatalogSync calls them on its own thread:
//  - MergeCatalogue(sync) after every parse that did not fail, while the sync holds
//    sync.catalogueLock() (the lock is recursive, so the merger may take it again). Returns the
//    number of games that could not be written; 0 lets the sync take the offered version as
//    stored.
//  - MarkSpecialGamesForUpdate() and then RemoveWithdrawnGames(sync) after every refresh,
//    whatever the refresh achieved, without the catalogue lock held.
// A merger looks at sync.QuitRequested() to cut long work short.
// Thread-safety: called from the sync thread only.
#pragma once

namespace kestrix {

class CatalogSync;

class ICatalogMerger {
 public:
  virtual ~ICatalogMerger() = default;
  virtual int MergeCatalogue(CatalogSync& sync) = 0;
  virtual void MarkSpecialGamesForUpdate() = 0;
  virtual void RemoveWithdrawnGames(CatalogSync& sync) = 0;
};

}  // namespace kestrix
