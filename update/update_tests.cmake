# Test data the update tests read, made by tools nobody here wrote: manifests
# signed by Python's cryptography package (Debian's python3-cryptography)
# with the development server's test key, and NIST's ECDSA signature
# verification vectors (Debian's python3-cryptography-vectors).
set(update_manifest_cases ${CMAKE_CURRENT_BINARY_DIR}/manifest-cases)
add_custom_command(
  OUTPUT ${update_manifest_cases}/cases.txt
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/sign_manifests.py cases
          ${VLN_UPDATE_TEST_KEY_DIR}/key.pem ${update_manifest_cases}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/sign_manifests.py ${VLN_UPDATE_TEST_KEY_DIR}/key.pem
  COMMENT "Signing the update manifest test cases")
add_custom_target(update_manifest_cases DEPENDS ${update_manifest_cases}/cases.txt)

set(update_nist_vectors /usr/lib/python3/dist-packages/cryptography_vectors/asymmetric/ECDSA/FIPS_186-3/SigVer.rsp)
if(VLN_WINDOWS)
  set(update_data_prefix "Z:")
else()
  set(update_data_prefix "")
endif()
foreach(t update_tests update_win_tests)
  if(TARGET ${t})
    add_dependencies(${t} update_manifest_cases)
    target_compile_definitions(${t} PRIVATE
      VLN_UPDATE_CASES_DIR="${update_data_prefix}${update_manifest_cases}"
      VLN_UPDATE_NIST_SIGVER="${update_data_prefix}${update_nist_vectors}")
  endif()
endforeach()
