// Every command kestrix sends to the café's servers: the command word at offset 8 of the package
// header, the sub-command fixed for it at offset 12, and the magic/version pair it travels with.
// Constants only; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrix {

inline constexpr uint32_t CMD_SM_DELETEGAME = 2;
inline constexpr uint32_t CMD_KSVR_PUBL_GETTOPTIONALL = 3;
inline constexpr uint32_t CMD_GETGAMELASTCLICKTIME = 32;
inline constexpr uint32_t CMD_DISK_ICON_NOTIFY = 39;
inline constexpr uint32_t CMD_LOCALGAMEICON = 52;
inline constexpr uint32_t CMD_LOCALGAME_REFRESH = 53;
inline constexpr uint32_t CMD_HEARTBEAT = 0x101;
inline constexpr uint32_t CMD_DB_QUERY_TEXT = 0x102;
inline constexpr uint32_t CMD_DB_EXEC_TEXT = 0x103;
inline constexpr uint32_t CMD_GAME_ICON = 0x104;
inline constexpr uint32_t CMD_DB_DML = 0x107;
inline constexpr uint32_t CMD_UPDATE_MANUAL_NOTIFY = 0x2003;
inline constexpr uint32_t CMD_UPDATE_MANUAL_ADD_DB = 0x200B;
inline constexpr uint32_t CMD_LOCALGAME = 0x7001;

// Which magic/version pair a command is sent with: "ryv."/257, "gkp."/256, or either (the
// database services of both kinds answer it).
enum class PkgMagicUse { Ryv, Gkp, Both };

struct PkgCommand {
  std::string_view name;
  uint32_t command;
  uint32_t subCommand;
  PkgMagicUse magic;
};

inline constexpr PkgCommand kPkgCommands[] = {
    {"CMD_HEARTBEAT", CMD_HEARTBEAT, 0, PkgMagicUse::Both},
    {"CMD_DB_QUERY_TEXT", CMD_DB_QUERY_TEXT, 1, PkgMagicUse::Both},
    {"CMD_DB_EXEC_TEXT", CMD_DB_EXEC_TEXT, 1, PkgMagicUse::Ryv},
    {"CMD_GAME_ICON", CMD_GAME_ICON, 0, PkgMagicUse::Gkp},
    {"CMD_DB_DML", CMD_DB_DML, 1, PkgMagicUse::Ryv},
    {"CMD_SM_DELETEGAME", CMD_SM_DELETEGAME, 4, PkgMagicUse::Ryv},
    {"CMD_KSVR_PUBL_GETTOPTIONALL", CMD_KSVR_PUBL_GETTOPTIONALL, 1, PkgMagicUse::Ryv},
    {"CMD_GETGAMELASTCLICKTIME", CMD_GETGAMELASTCLICKTIME, 1, PkgMagicUse::Ryv},
    {"CMD_DISK_ICON_NOTIFY", CMD_DISK_ICON_NOTIFY, 4, PkgMagicUse::Ryv},
    {"CMD_LOCALGAMEICON", CMD_LOCALGAMEICON, 4, PkgMagicUse::Ryv},
    {"CMD_LOCALGAME_REFRESH", CMD_LOCALGAME_REFRESH, 4, PkgMagicUse::Ryv},
    {"CMD_UPDATE_MANUAL_NOTIFY", CMD_UPDATE_MANUAL_NOTIFY, 4, PkgMagicUse::Ryv},
    {"CMD_UPDATE_MANUAL_ADD_DB", CMD_UPDATE_MANUAL_ADD_DB, 4, PkgMagicUse::Ryv},
    {"CMD_LOCALGAME", CMD_LOCALGAME, 4, PkgMagicUse::Ryv},
};

// The table row of `command`, or nullptr for a command kestrix never sends.
constexpr const PkgCommand* FindPkgCommand(uint32_t command) {
  for (const PkgCommand& c : kPkgCommands)
    if (c.command == command) return &c;
  return nullptr;
}

// The sub-command fixed for `command`; the commands outside the table have none (0).
constexpr uint32_t PkgSubCommand(uint32_t command) {
  const PkgCommand* c = FindPkgCommand(command);
  return c ? c->subCommand : 0;
}

}  // namespace kestrix
