// CCheckComboBox: a drop-down list whose items carry check marks; the closed field shows the
// ticked items joined ("D, E").
//
// Contract:
//  - AddString(text, note) inserts an unticked item at its sorted place (ascending, as the texts
//    compare) and returns its index. A note is shown after the text in the list (a game disk's
//    folder) but is no part of the item's text.
//  - SetCheck(index, ticked) returns 0, or -1 for an index outside the list (nothing changes).
//    GetCheck(index): the item's state (false outside the list).
//  - While the list is dropped down, a click on an item toggles it and a Space toggles the
//    current item; the list stays open either way (a click outside it still closes it). Each
//    toggle calls the change callback.
//  - Text(): the texts of the ticked items in list order, joined by ", " (the list separator
//    "," and one blank); empty when none is ticked. The closed field draws this text.
//  - No process-wide state: several check combos may be open in one program.
//
// Thread-safety: UI thread only.
#pragma once

#include <functional>

#include <QComboBox>

class QStandardItemModel;

class CCheckComboBox : public QComboBox {
 public:
  explicit CCheckComboBox(QWidget* parent = nullptr);

  int AddString(const QString& text, const QString& note = {});
  int SetCheck(int index, bool ticked);
  bool GetCheck(int index) const;
  QString Text() const;
  void SetOnCheckChanged(std::function<void()> callback) { onChanged_ = std::move(callback); }

  // Toggles one item as a click or Space does (the popup's event filter calls it).
  void Toggle(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QStandardItemModel* model_;
  std::function<void()> onChanged_;
};
