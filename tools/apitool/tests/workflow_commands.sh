#!/usr/bin/env bash
# apitool's folder workflow commands through the deliverable against the fake folder manager
# registered as the service: create-torrent prints a string naming the folder (the requested
# stamp with --time), enum shows the folder added; import and add print what the library
# returns, add with its priority; plan, commit and delete-obsolete pass on the library's status
# rule (5023) and work on folders in the statuses they take; bad arguments are usage errors.
set -euo pipefail
BIN=${1:?usage: workflow_commands.sh BIN_DIR DIST_DIR}
DIST=${2:?usage: workflow_commands.sh BIN_DIR DIST_DIR}
T=$(mktemp -d /tmp/kxapiwf-XXXXXX)
RUN=$(mktemp -d /tmp/kxapirun-XXXXXX)
export XDG_RUNTIME_DIR=$RUN KX_SERVICE_ROOT="$T/services"
svc() { "$BIN/svcctl" --root "$T/services" "$@"; }
cleanup() { svc kill swarmelsrv >/dev/null 2>&1 || true; rm -rf "$T" "$RUN"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$T/tarnelservice/appdata/conf" "$T/services"
chmod 755 "$T/services"
cp "$DIST/tarnelservice/libswarmelapi.so" "$DIST/tarnelservice/libswarmelcore.so" "$T/tarnelservice/"
LIB="$T/tarnelservice/libswarmelapi.so"
printf '[swarmelapi]\nactivation_retry_ms=10\nreadiness_poll_ms=10\nstop_poll_ms=10\nafter_stopped_ms=10\n' >"$T/timing.ini"
export KX_TIMING_FILE="$T/timing.ini"
printf '[ver]\nver=260425\n' >"$T/tarnelservice/appdata/conf/peers.ini"
cp "$BIN/fake-folder-manager" "$T/tarnelservice/swarmelsrv"
: >"$T/tarnelservice/fake.script"
CLSID='{3B7E91C4-2D5A-4F08-9C61-E4A07B2D58F3}'
APPID='{3B7E91C4-2D5A-4F0A-9C61-E4A07B2D58F3}'
svc reg-class "$CLSID" "\"$T/tarnelservice/swarmelsrv\"" --appid "$APPID" >/dev/null
svc reg-appid "$APPID" --service swarmelsrv >/dev/null
svc create swarmelsrv --bin "\"$T/tarnelservice/swarmelsrv\"" >/dev/null
api() { "$BIN/apitool" --lib "$LIB" "$@"; }

# Folders with content: 3 + 5 bytes, and one of 7 bytes for the commit.
G=$T/games
mkdir -p "$G/8006/sub" "$G/again" "$G/copy"
printf abc >"$G/8006/a.bin"
printf defgh >"$G/8006/sub/b.bin"
printf 1234567 >"$G/again/c.bin"

out=$(api create-torrent "$G/8006" 8006)
[[ $out == *"CreateFolderTorrent: 0"* ]] || fail "create-torrent: $out"
string=$(grep -E '^8006-[0-9]+-[0-9a-fA-F]{32}$' <<<"$out") || fail "create-torrent string: $out"
out=$(api enum --all)
grep -qx "8006 [0-9]* 8 0 $G/8006/" <<<"$out" || fail "enum after create-torrent: $out"
# --time alone also dates the container; --use-time 0 leaves its time the write's.
TAG=a17e3c95d20b4f68e91c7d04b6a25f3e
TOR=$G/8006/$TAG/$TAG.tor
out=$(api create-torrent "$G/8006" 8006 --time 305419896)
[[ $out == *"8006-305419896-"* ]] || fail "create-torrent --time: $out"
[[ $(stat -c %Y "$TOR") == 305419896 ]] || fail "container time after --time: $(stat -c %Y "$TOR")"
out=$(api create-torrent "$G/8006" 8006 --time 305419896 --use-time 0)
[[ $out == *"8006-305419896-"* ]] || fail "create-torrent --use-time 0: $out"
[[ $(stat -c %Y "$TOR") != 305419896 ]] || fail "container dated with --use-time 0"
out=$(api create-torrent "relative/8006" 8006 || true)
[[ $out == *"CreateFolderTorrent: 123"* ]] || fail "create-torrent of a relative path: $out"

out=$(api import "$G/8006" 8006)
[[ $out == *"ImportFolder: 0"* ]] && grep -qE '^8006-[0-9]+-[0-9a-fA-F]{32}$' <<<"$out" || fail "import: $out"

out=$(api add "$string" "$G/copy" --priority 3)
[[ $out == *"AddFolderFromTorrentString: 0"* && $out == *"FolderId: 8006"* ]] || fail "add: $out"
[[ $(api status 8006) == *"priority 3,"* ]] || fail "priority after add: $(api status 8006)"
out=$(api add "not-a-string" "$G/copy" || true)
[[ $out == *"AddFolderFromTorrentString: "* && $out != *"AddFolderFromTorrentString: 0"* ]] || fail "add of a bad string: $out"

# The service's record decides what the update commands may do: a fresh fake with the folders
# in the statuses wanted (completed 4, finished 3).
out=$(api create-torrent "$G/again" again)
content=$(grep -oE '^again-[0-9]+-[0-9a-fA-F]{32}$' <<<"$out" | cut -d- -f3) || fail "again: $out"
c8006=$(cut -d- -f3 <<<"$string")
svc kill swarmelsrv >/dev/null
printf 'folder 8006 %s 4 0 8 %s/\nfolder again %s 3 0 7 %s/\n' "$c8006" "$G/8006" "$content" "$G/again" \
  >"$T/tarnelservice/fake.script"

printf x >"$G/8006/planted.bin"
out=$(api delete-obsolete 8006)
[[ $out == *"DeleteObsoleteFiles: 0"* ]] || fail "delete-obsolete: $out"
[[ ! -e $G/8006/planted.bin && -e $G/8006/a.bin && -e $G/8006/sub/b.bin ]] || fail "delete-obsolete files: $(ls -R "$G/8006")"

# Planning stops the folder before it looks at the status: 8006 is suspended after it.
out=$(api plan 8006 1 || true)
[[ $out == *"CreateUpdateInformation: 5023"* ]] || fail "plan of a completed folder: $out"
[[ $(api status 8006) == *"(status 12,"* ]] || fail "not stopped by the planning: $(api status 8006)"
out=$(api delete-obsolete 8006 || true)
[[ $out == *"DeleteObsoleteFiles: 5023"* ]] || fail "delete-obsolete of a suspended folder: $out"
out=$(api commit 8006 || true)
[[ $out == *"CommitFolderUpdate: 5023"* ]] || fail "commit of a folder not finished: $out"
out=$(api commit again --string)
[[ $out == *"CommitFolderUpdate: 0"* ]] || fail "commit: $out"
grep -qiE "^again-[0-9]+-$content\$" <<<"$out" || fail "commit string: $out"

out=$(api plan again 4)
[[ $out == *"CreateUpdateInformation: 0"* ]] || fail "plan without verification: $out"
rc=0; api plan 8006 2>/dev/null || rc=$?
[[ $rc == 2 ]] || fail "plan without a mode: $rc"
rc=0; api create-torrent "$G/8006" 8006 --time soon 2>/dev/null || rc=$?
[[ $rc == 2 ]] || fail "create-torrent --time soon: $rc"
rc=0; api commit 8006 --bogus 2>/dev/null || rc=$?
[[ $rc == 2 ]] || fail "commit --bogus: $rc"
echo ok
