-- The additional database of the game-menu server (its port 12200): the exchange tables and
-- the catalogue's game table. tTemp4.param is TEXT: the client reads it as a counted text.
create table tTemp1(name TEXT PRIMARY KEY, value TEXT);
create table tTemp2(gid INTEGER, flag INTEGER);
create table tTemp3(gid INTEGER PRIMARY KEY, time INTEGER, info TEXT, clicked INTEGER, sequence INTEGER);
create table tTemp4(gid INTEGER, param TEXT, time INTEGER, flag INTEGER);
create table tGameList(gid INTEGER PRIMARY KEY, aid INTEGER, name TEXT, galias TEXT, size INTEGER,
  adtime INTEGER, p_type INTEGER, idcdelete INTEGER, idcclick INTEGER, allowdel INTEGER);
