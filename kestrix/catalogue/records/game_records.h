// Plain records of games read from tGameList by the game queries of LocalGameDb
// (kestrix/catalogue/db/local_game_db.h): GameTaskInfo for a download task, LocalGameRecord for
// the lists of games on a game disk, dbformat for the full row handed to the game services.
//
// Fields named reserved* are not filled by the queries; their users (download tasks, game
// services) give them meaning. Texts are UTF-16.
//
// Thread-safety: plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct GameTaskInfo {
  std::u16string gname;
  std::u16string gsvrpath;
  std::u16string reservedText1;
  std::u16string reservedText2;
  int idcver = 0;
  int idcclick = 0;
  int reservedInt1 = 0;
  int gsize = 0;
  int status = 0;
  std::u16string reservedText3;
  std::u16string reservedText4;
  std::u16string torrent;
  int reservedInt2 = 0;
  int reservedInt3 = 0;
  int gupdatetime = 0;
  int gfirstdowntime = 0;
};

struct LocalGameRecord {
  uint32_t gid = 0;
  bool cleardir = false;
  std::u16string gname;
  uint32_t status = 0;
  uint32_t gsize = 0;
  uint32_t gupdatetime = 0;
  uint32_t gfirstdowntime = 0;
  uint32_t lastClickTime = 0;
  std::u16string gsvrpath;
  std::u16string grungame;
  std::u16string galias;
  std::u16string idcclickText;
  std::u16string serverClickText;
  std::u16string lastClickText;
};

// Capacity of a dbformat text field in UTF-16 units, the terminating NUL included.
inline constexpr std::size_t kDbFormatTextChars = 260;

// Zero-initialised by value-initialisation (std::make_shared<dbformat>()).
struct dbformat {
  using Text = char16_t[kDbFormatTextChars];

  uint32_t gid;
  uint32_t reservedInt1;
  Text CID;
  Text gname;
  Text galias;
  Text grungame;
  Text reservedText1;
  Text reservedText2;
  Text gsvrpath;
  Text gclipath;
  Text gprogress;
  Text gmemo;
  Text reservedText3;
  Text reservedText4;
  Text reservedText5;
  uint32_t idcdate;
  uint32_t gsize;
  uint32_t reservedInt2[4];
  uint32_t status;
  uint32_t reservedInt3[3];
  uint32_t idcver;
  uint32_t svrver;
  uint32_t idcclick;
  uint32_t reservedInt4[4];
  uint32_t autoupdate;
  Text reservedText6;
  Text parameter;  // never filled from the local catalogue
  uint32_t reservedInt5;
  uint32_t gfirstdowntime;
  Text gconfig;
  uint32_t reservedInt6;
  Text torrent;
  uint32_t gupdatetime;
  uint32_t idcuptime;
  uint32_t reservedInt7[3];
};

// Copies text into a dbformat field, cut to kDbFormatTextChars - 1 units (a cut surrogate
// pair is dropped whole) and NUL-terminated. Returns false when the text was cut.
bool CopyDbFormatText(char16_t (&field)[kDbFormatTextChars], const std::u16string& text);
std::u16string DbFormatText(const char16_t (&field)[kDbFormatTextChars]);
