# The executable, placed beside tarnelservice/ in the install tree with its version file (a
# Linux program carries no version resource; GetFileVersionText reads the file beside it).
set(KX_PRODUCT_VERSION "1.0.0.1" CACHE STRING "Four-part product version of kestrix")
add_executable(kestrix ${CMAKE_CURRENT_SOURCE_DIR}/program/main.cpp ${CMAKE_CURRENT_SOURCE_DIR}/program/window_step.cpp)
target_link_libraries(kestrix PRIVATE kx_ui_app kx_ui_window kx_common platform Qt6::Widgets)
file(GENERATE OUTPUT ${KX_DIST_DIR}/kestrix.version CONTENT "${KX_PRODUCT_VERSION}\n")
add_custom_command(TARGET kestrix POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KX_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kestrix> ${KX_DIST_DIR}/)
