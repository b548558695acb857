/*
 * Appends a key or starts over, measuring the gap from the previous key, not from the first.
 */
#include "kestrix/ui/kit/typed_keys.h"

#include <QApplication>

const QString& TypedKeys::Add(const QString& key) {
  if (!sinceLastKey_.isValid() || sinceLastKey_.elapsed() > QApplication::keyboardInputInterval())
    typed_ = key;
  else
    typed_ += key;
  sinceLastKey_.start();
  return typed_;
}
