# cmake -DCORE=<file> -DTEMPLATE=<.cpp.in> -DOUTPUT=<.cpp> -P write_core_digest.cmake
# Pins the digest of a core built in this tree. The output is rewritten only when the
# digest changes, so an unchanged core does not relink helper.
file(SHA256 "${CORE}" HELPER_CORE_SHA256_VALUE)
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
