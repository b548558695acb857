# Build settings of the local game database.
string(LENGTH "${KX_DB_KEY_TEXT}" _kx_key_len)
if(NOT _kx_key_len EQUAL 17)
  message(FATAL_ERROR "KX_DB_KEY_TEXT must be exactly 17 characters")
endif()
# Folder of the older, unencrypted database "dat" that the first start moves in.
set(KX_LEGACY_DB_DIR "/var/lib/kestrix" CACHE PATH "Folder of the older unencrypted game database")
target_compile_definitions(kx_catalogue_db PRIVATE KX_LEGACY_DB_DIR="${KX_LEGACY_DB_DIR}")
