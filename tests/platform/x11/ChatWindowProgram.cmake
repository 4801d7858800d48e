# The chat window program (ChatWindowProgram.cpp): windows of another process for the window list's tests
# and the capture benchmark, defined once for both.
if(NOT TARGET chat_window_program)
    find_package(X11 REQUIRED COMPONENTS Xcomposite)
    add_executable(chat_window_program ${CMAKE_CURRENT_LIST_DIR}/ChatWindowProgram.cpp)
    target_link_libraries(chat_window_program PRIVATE zv_plain_options X11::X11 X11::Xcomposite)
    set_target_properties(chat_window_program PROPERTIES AUTOMOC OFF)
endif()
