add_executable(fake-folder-manager ${CMAKE_CURRENT_SOURCE_DIR}/program/main.cpp)
target_link_libraries(fake-folder-manager PRIVATE fake_folder_manager)
