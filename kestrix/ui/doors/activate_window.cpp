/*
 * Brings one window to the front; an open modal dialog takes precedence, even when the window
 * passed is null.
 */
#include "kestrix/ui/doors/activate_window.h"

#include <QApplication>
#include <QWidget>

void ActivateWindow(QWidget* window) {
  if (QWidget* modal = QApplication::activeModalWidget()) {
    // Only a minimised dialog is restored, so a maximised one keeps its size.
    if (modal->isMinimized()) modal->showNormal();
    modal->raise();
    modal->activateWindow();
    return;
  }
  if (!window) return;
  window->showNormal();
  window->raise();
  window->activateWindow();
}
