# Fails when the application names, as a library it needs at start, one of
# those it loads on first use: a new call into one of them that its stand-in
# lacks links the whole library (and the ones it pulls in) back into start-up.
execute_process(COMMAND readelf -d ${APP} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf could not read ${APP}")
endif()
set(found "")
foreach(lazy IN ITEMS libcairo libpango libpangocairo libavcodec libavformat libavutil libswscale libcurl libSDL2 libdbus
                      libsndfile libasound libzbar libzmq
                      # the codecs, the pictures, TLS and XMPP, glib, ICU, libxml2
                      libopus libspeex libspeexdsp libbcg729 libgsm libvpx libpng16 libjpeg libssl libcrypto
                      libstrophe libglib libicui18n libicuuc libxml2
                      # the PDF picture count
                      libqpdf)
  if(dynamic MATCHES "NEEDED\\)[^\n]*\\[${lazy}[.-]")
    list(APPEND found ${lazy})
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "loaded at start although it has a first-use stand-in: ${found}")
endif()
message(STATUS "no first-use library is needed at start")
