-- The server database of the game-menu server (its port 13001): the café's servers, each
-- address as the integer of its in-memory bytes.
create table tServerIpMng(ip INTEGER, enable INTEGER);
