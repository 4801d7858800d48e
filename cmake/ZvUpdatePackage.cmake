# cmake -DBUILD_DIR= -DOUTPUT= -P ZvUpdatePackage.cmake
# Writes OUTPUT, the update package of the build in BUILD_DIR: the build installed into a staging root, marked as an
# install root that updates itself ("share/zovevide/self-updating"), as a gzip tar of the root's contents (entries
# bin/…, lib/…, libexec/…, share/…, as the installer helper unpacks them). Prints its size in bytes and its
# SHA-256, the two values an update feed publishes with the package.
foreach(var BUILD_DIR OUTPUT)
    if(NOT ${var})
        message(FATAL_ERROR "ZvUpdatePackage: ${var} is not set")
    endif()
endforeach()

set(staging ${BUILD_DIR}/update-package-root)
file(REMOVE_RECURSE ${staging})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${staging}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE error)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "Installing into ${staging} failed: ${error}")
endif()
file(WRITE ${staging}/share/zovevide/self-updating "")

file(GLOB entries RELATIVE ${staging} ${staging}/*)
list(SORT entries)
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${OUTPUT} -- ${entries}
    WORKING_DIRECTORY ${staging} RESULT_VARIABLE status ERROR_VARIABLE error)
file(REMOVE_RECURSE ${staging})
if(NOT status EQUAL 0)
    message(FATAL_ERROR "Writing ${OUTPUT} failed: ${error}")
endif()

file(SIZE ${OUTPUT} size)
file(SHA256 ${OUTPUT} digest)
message("Update package: ${OUTPUT}\n  size:   ${size} bytes\n  sha256: ${digest}")
