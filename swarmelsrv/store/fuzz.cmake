# libFuzzer target of the folder database load. Build in a clang build folder (see
# swarmelsrv/settings/fuzz.cmake), then:
#   build-fuzz/bin/fuzz_fdb_load -max_total_time=300 WORKDIR swarmelsrv/store/fuzz/corpus testing/corpus/fdb
# (testing/corpus/fdb: a database an engine wrote, six folders added and one removed over three
# pages, so that runs start past the slot checks.)
kx_fuzz_target(fuzz_fdb_load ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_fdb_load.cpp swarmelsrv_store)
