# tavikctl ship: the shipper's room, in the tool's one build unit. libpq and librelp are loaded at run time (dlopen), so only their
# headers are needed to build: the tool runs where neither is installed.
find_path(TAVIK_LIBPQ_INCLUDE libpq-fe.h PATH_SUFFIXES postgresql REQUIRED)
find_path(TAVIK_LIBRELP_INCLUDE librelp.h REQUIRED)
target_sources(tavikctl_code PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/this_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pg_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relp_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shipper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ship_command.cpp)
target_include_directories(tavikctl_code SYSTEM PRIVATE ${TAVIK_LIBPQ_INCLUDE} ${TAVIK_LIBRELP_INCLUDE})
find_package(Threads REQUIRED)
target_link_libraries(tavikctl_code PUBLIC Threads::Threads)
