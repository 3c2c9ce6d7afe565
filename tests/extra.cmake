# PROJ is the independent reference of the geo2utm test only.
if(TARGET gps_proj_test)
  find_package(PROJ CONFIG REQUIRED)
  target_link_libraries(gps_proj_test PRIVATE PROJ::proj)
endif()
