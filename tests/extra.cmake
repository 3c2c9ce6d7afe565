# PROJ is the independent reference of the geo2utm test only.
if(TARGET gps_proj_test)
  find_package(PROJ CONFIG REQUIRED)
  target_link_libraries(gps_proj_test PRIVATE PROJ::proj)
endif()
# The simulator tests run the simulator in-process.
foreach(t simulate_accuracy_test simulate_calibration_test simulate_cli_test simulate_report_matrix_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE qkworld_sim qkworld_pipeline)
  endif()
endforeach()
# forkpty gives the LAS test a terminal as standard output.
if(TARGET cli_las_test)
  target_link_libraries(cli_las_test PRIVATE util)
endif()
# JSON output is parsed with the same library that writes it.
if(TARGET cli_conventions_test)
  find_package(nlohmann_json 3 CONFIG REQUIRED)
  target_link_libraries(cli_conventions_test PRIVATE nlohmann_json::nlohmann_json)
endif()
# The threads test runs the ordered pieces and the parallel transform in-process.
if(TARGET cli_threads_test)
  target_link_libraries(cli_threads_test PRIVATE qkworld_pipeline)
endif()
# The LAS header test builds headers in-process.
if(TARGET formats_las_header_test)
  target_link_libraries(formats_las_header_test PRIVATE qkworld_formats)
endif()
# A preloaded shim gives the file-system test a file system without renameat2's flags.
if(TARGET file_systems_test)
  add_library(renameat2_refused MODULE ${CMAKE_CURRENT_SOURCE_DIR}/shim/renameat2_refused.cpp)
  # Without the sanitizers: it is preloaded into sh and env as well, which have none.
  set_property(TARGET renameat2_refused PROPERTY COMPILE_OPTIONS -Wall -Wextra)
  set_property(TARGET renameat2_refused PROPERTY LINK_OPTIONS "")
  target_compile_definitions(file_systems_test PRIVATE QKWORLD_RENAMEAT2_SHIM="$<TARGET_FILE:renameat2_refused>")
  add_dependencies(file_systems_test renameat2_refused)
endif()
# A preloaded shim gives the entry-walk test a kernel without openat2.
if(TARGET entry_walk_test)
  add_library(openat2_refused MODULE ${CMAKE_CURRENT_SOURCE_DIR}/shim/openat2_refused.cpp)
  target_link_libraries(openat2_refused PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(entry_walk_test PRIVATE QKWORLD_OPENAT2_SHIM="$<TARGET_FILE:openat2_refused>")
  add_dependencies(entry_walk_test openat2_refused)
endif()
