# Code signatures: every signed executable gets "<file>.sig" beside it, a CMS (PKCS#7) signed
# manifest naming its signing identifier and the SHA-256 of its bytes. The helpers accept only a
# parent signed by their own signer certificate with the application's identifier.
find_program(ZV_OPENSSL openssl REQUIRED)

set(ZV_SIGNING_CERTIFICATE "" CACHE FILEPATH "PEM signing certificate (empty: a throw-away one made for this build tree)")
set(ZV_SIGNING_KEY "" CACHE FILEPATH "PEM private key of the signing certificate")

# zv_make_signing_identity(dir common_name cert_var key_var): a self-signed certificate and key kept
# in the build tree, made once per build tree and never committed.
function(zv_make_signing_identity dir common_name cert_var key_var)
    set(cert ${dir}/signing-cert.pem)
    set(key ${dir}/signing-key.pem)
    if(NOT EXISTS ${cert} OR NOT EXISTS ${key})
        file(MAKE_DIRECTORY ${dir})
        execute_process(
            COMMAND ${ZV_OPENSSL} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
                -keyout ${key} -out ${cert} -days 3650 -subj "/CN=${common_name}"
                -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning"
            RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE error)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "Could not make a signing certificate: ${error}")
        endif()
        file(CHMOD ${key} PERMISSIONS OWNER_READ OWNER_WRITE)
    endif()
    set(${cert_var} ${cert} PARENT_SCOPE)
    set(${key_var} ${key} PARENT_SCOPE)
endfunction()

if(ZV_SIGNING_CERTIFICATE AND ZV_SIGNING_KEY)
    set(ZV_BUILD_SIGNING_CERTIFICATE ${ZV_SIGNING_CERTIFICATE})
    set(ZV_BUILD_SIGNING_KEY ${ZV_SIGNING_KEY})
elseif(ZV_SIGNING_CERTIFICATE OR ZV_SIGNING_KEY)
    message(FATAL_ERROR "ZV_SIGNING_CERTIFICATE and ZV_SIGNING_KEY are given together")
else()
    zv_make_signing_identity(${CMAKE_BINARY_DIR}/signing "ZovevideMac development signing"
        ZV_BUILD_SIGNING_CERTIFICATE ZV_BUILD_SIGNING_KEY)
endif()

set(ZV_SIGN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ZvSignFile.cmake)

# zv_sign_file(target FILE path IDENTIFIER id [CERTIFICATE pem KEY pem]): signs `path` after
# `target` is built (use $<TARGET_FILE:...> for the target's own executable).
function(zv_sign_file target)
    cmake_parse_arguments(S "" "FILE;IDENTIFIER;CERTIFICATE;KEY" "" ${ARGN})
    if(NOT S_CERTIFICATE)
        set(S_CERTIFICATE ${ZV_BUILD_SIGNING_CERTIFICATE})
        set(S_KEY ${ZV_BUILD_SIGNING_KEY})
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DFILE=${S_FILE} -DIDENTIFIER=${S_IDENTIFIER} -DCERTIFICATE=${S_CERTIFICATE}
            -DKEY=${S_KEY} -DOPENSSL=${ZV_OPENSSL} -P ${ZV_SIGN_SCRIPT}
        VERBATIM)
endfunction()

# zv_sign_executable(target IDENTIFIER id): the common case, the target's own executable. Its debug
# information moves first to "<file>.debug" beside it (found by debuggers through a debug link): the
# helpers hash the whole application each time they check their parent, and a RelWithDebInfo build's
# debug sections are most of its size. The signature covers the stripped file.
function(zv_sign_executable target)
    cmake_parse_arguments(S "" "IDENTIFIER" "" ${ARGN})
    if(CMAKE_OBJCOPY)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
            COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
                $<TARGET_FILE:${target}>
            VERBATIM)
    endif()
    zv_sign_file(${target} FILE $<TARGET_FILE:${target}> IDENTIFIER ${S_IDENTIFIER})
endfunction()
