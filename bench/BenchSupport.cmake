# zv_bench_support: starting programs and watching for their windows, shared by the benchmarks and the
# end-to-end tests (included from both; defined once).
if(NOT TARGET zv_bench_support)
    find_package(X11 REQUIRED)
    add_library(zv_bench_support STATIC
        ${CMAKE_CURRENT_LIST_DIR}/BenchError.h
        ${CMAKE_CURRENT_LIST_DIR}/MappedLibraries.h
        ${CMAKE_CURRENT_LIST_DIR}/ProgramRun.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ProgramRun.h
        ${CMAKE_CURRENT_LIST_DIR}/SpawnedProcess.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SpawnedProcess.h
        ${CMAKE_CURRENT_LIST_DIR}/WindowWatcher.cpp
        ${CMAKE_CURRENT_LIST_DIR}/WindowWatcher.h)
    set_target_properties(zv_bench_support PROPERTIES AUTOMOC OFF)
    target_include_directories(zv_bench_support PUBLIC ${PROJECT_SOURCE_DIR} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(zv_bench_support PUBLIC zv_options zv_domain Qt6::Core PRIVATE X11::X11)
endif()
