-- The tables of the r7625 game-DB service (its port 5762). The client reads one text per row,
-- so the area ids are TEXT; the game list keys on GID.
create table tClass(CID TEXT PRIMARY KEY, cname TEXT);
create table tgamelist(GID INTEGER PRIMARY KEY, CID TEXT, gname TEXT, grungame TEXT, gsvrpath TEXT,
  gclipath TEXT, gmemo TEXT, gsize INTEGER, idcver INTEGER, svrver INTEGER, gupdatetime INTEGER,
  idcuptime INTEGER, gfirstdowntime INTEGER, idcdate INTEGER, status INTEGER, idcclick INTEGER);
create table tPcArea(AID TEXT, aname TEXT);
create table tRunType(GID INTEGER, AID TEXT, runtype TEXT);
