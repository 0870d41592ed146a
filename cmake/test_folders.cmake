# tavik_check_test_folders(TESTS_DIR ADDED_DIRS SUPPORT_DIRS): every folder
# directly under TESTS_DIR is either added to the build (ADDED_DIRS, absolute
# source paths as the SUBDIRECTORIES property gives them) or named as a
# support folder (SUPPORT_DIRS, folder names) that holds no tests of its own.
# Anything else stops the configuration, so that no folder of tests can drop
# out of ctest unnoticed. Also usable in script mode (cmake -P).
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
function(tavik_check_test_folders tests_dir added_dirs support_dirs)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${tests_dir} ${tests_dir}/*)
  set(dropped "")
  foreach(name IN LISTS entries)
    if(NOT IS_DIRECTORY ${tests_dir}/${name})
      continue()
    endif()
    if(name IN_LIST support_dirs)
      if(EXISTS ${tests_dir}/${name}/CMakeLists.txt)
        message(FATAL_ERROR "tests/${name} is a support folder but has a CMakeLists.txt: "
          "add it with add_subdirectory(${name}) and take it off the support list")
      endif()
      continue()
    endif()
    if(NOT ${tests_dir}/${name} IN_LIST added_dirs)
      list(APPEND dropped ${name})
    endif()
  endforeach()
  if(dropped)
    list(JOIN dropped ", " dropped)
    message(FATAL_ERROR "folders under tests/ that ctest would not run: ${dropped}; "
      "add each with add_subdirectory() in tests/CMakeLists.txt, "
      "or name it as a support folder if it holds no tests")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tavik_check_test_folders("${TESTS_DIR}" "${ADDED_DIRS}" "${SUPPORT_DIRS}")
endif()
