-- The game database of the game-menu server (its port 12001). The key columns are PRIMARY KEY:
-- the clients' upserts name them as their conflict targets.
create table tGameList(GID INTEGER PRIMARY KEY, gname TEXT, downpath TEXT, downver INTEGER,
  gfirstdowntime INTEGER, gupdatetime INTEGER, gsize INTEGER, gparameter TEXT, grungame TEXT,
  autoupdate INTEGER, galias TEXT, gprogress TEXT, gconfig TEXT, svrclick2 INTEGER);
create table tLocalClicks(GID INTEGER PRIMARY KEY, clicks TEXT, flag TEXT, updatetime INTEGER);
