# cmake -DFILE= -DIDENTIFIER= -DCERTIFICATE= -DKEY= -DOPENSSL= -P ZvSignFile.cmake
# Writes FILE.sig: a DER CMS signed-data structure whose content is the manifest
#   identifier=<IDENTIFIER>
#   sha256=<64 lowercase hex digits of FILE>
# and which carries the signer certificate.
foreach(var FILE IDENTIFIER CERTIFICATE KEY OPENSSL)
    if(NOT ${var})
        message(FATAL_ERROR "ZvSignFile: ${var} is not set")
    endif()
endforeach()
file(SHA256 ${FILE} digest)
set(manifest ${FILE}.manifest)
file(WRITE ${manifest} "identifier=${IDENTIFIER}\nsha256=${digest}\n")
execute_process(
    COMMAND ${OPENSSL} cms -sign -binary -nodetach -outform DER -md sha256
        -in ${manifest} -signer ${CERTIFICATE} -inkey ${KEY} -out ${FILE}.sig
    RESULT_VARIABLE status ERROR_VARIABLE error)
file(REMOVE ${manifest})
if(NOT status EQUAL 0)
    message(FATAL_ERROR "Signing ${FILE} failed: ${error}")
endif()
