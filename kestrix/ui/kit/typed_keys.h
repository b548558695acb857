// TypedKeys: the text a list's type-ahead searches for. Keys that follow each other within the
// application's keyboard input interval add up; a later key starts a new text (as Qt's own
// search does).
//
// Thread-safety: UI thread only.
#pragma once

#include <QElapsedTimer>
#include <QString>

class TypedKeys {
 public:
  // The text typed so far, key included.
  const QString& Add(const QString& key);

 private:
  QString typed_;
  QElapsedTimer sinceLastKey_;
};
