# The service manager logs through spdlog's default logger.
target_link_libraries(platform PUBLIC spdlog::spdlog)
