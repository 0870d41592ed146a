# tavikctl ship: the shipper's room, one object library that the tool and its
# tests link. libpq and librelp are loaded at run time (dlopen), so only their
# headers are needed to build: the tool runs where neither is installed.
find_path(TAVIK_LIBPQ_INCLUDE libpq-fe.h PATH_SUFFIXES postgresql REQUIRED)
find_path(TAVIK_LIBRELP_INCLUDE librelp.h REQUIRED)
add_library(tavik_ship OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pg_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relp_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shipper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ship_command.cpp)
tavik_warnings(tavik_ship)
target_include_directories(tavik_ship PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_include_directories(tavik_ship SYSTEM PRIVATE ${TAVIK_LIBPQ_INCLUDE} ${TAVIK_LIBRELP_INCLUDE})
target_compile_definitions(tavik_ship PRIVATE _FILE_OFFSET_BITS=64)
find_package(Threads REQUIRED)
target_link_libraries(tavik_ship PUBLIC nlohmann_json::nlohmann_json Threads::Threads ${CMAKE_DL_LIBS})
