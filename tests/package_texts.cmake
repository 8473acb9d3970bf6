# Configures a package build whose address names a host, then checks that the manual page, the
# package description and the AppStream metadata tell where the keys go, and that the two files
# are valid where the tools to check them are at hand.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P package_texts.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
set(host "usage.billing-test.example.net:8443")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=Release
          -DEGRESS_BUILD_SIM=OFF -DEGRESS_BUILD_TESTS=OFF -DEGRESS_BUILD_BENCH=OFF "-DEGRESS_BILLING_URL=https://${host}/v1"
          "-DEGRESS_PACKAGE_CONTACT=Package Test <package-test@example.net>" -DEGRESS_DOCS_URL=https://docs.example.net/docs
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The package build's configure failed:\n${output}")
endif()

function(expect file text)
  file(READ "${WORK_DIR}/${file}" content)
  string(FIND "${content}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${file} does not say \"${text}\":\n${content}")
  endif()
endfunction()
expect(packaging/egress-meter.1 "The keys are sent only to\n.BR usage.billing\\-test.example.net:8443 ,\nover HTTPS")
expect(packaging/org.egressmeter.EgressMeter.metainfo.xml
       "<p>Your keys are sent only to usage.billing-test.example.net:8443, over HTTPS.</p>")
expect(CPackConfig.cmake "The keys are sent only to this build's billing service, over HTTPS:\nusage.billing-test.example.net:8443.")

find_program(GROFF groff)
if(GROFF)
  execute_process(COMMAND "${GROFF}" -man -ww -z "${WORK_DIR}/packaging/egress-meter.1" RESULT_VARIABLE result
                  ERROR_VARIABLE warnings)
  if(NOT result EQUAL 0 OR warnings)
    message(FATAL_ERROR "The manual page has faults:\n${warnings}")
  endif()
endif()
find_program(APPSTREAMCLI appstreamcli)
if(APPSTREAMCLI)
  execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net
                          "${WORK_DIR}/packaging/org.egressmeter.EgressMeter.metainfo.xml"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The AppStream metadata does not validate:\n${output}")
  endif()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
