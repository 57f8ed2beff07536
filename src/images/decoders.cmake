# The picture decoders (GIF, XBM, JPEG) and the record they fill.
orrery_library(images_decode SOURCES image_record.cpp gif.cpp xbm.cpp jpeg.cpp DEPS core orrery_jpeg)
orrery_test(gif_test SOURCES gif_test.cpp image_test_util.cpp DEPS images_decode)
orrery_test(xbm_test SOURCES xbm_test.cpp image_test_util.cpp DEPS images_decode)
orrery_test(jpeg_test SOURCES jpeg_test.cpp image_test_util.cpp DEPS images_decode)
orrery_fuzzer(gif_fuzz SOURCES gif_fuzz.cpp DEPS images_decode)
orrery_fuzzer(xbm_fuzz SOURCES xbm_fuzz.cpp DEPS images_decode)
orrery_fuzzer(jpeg_fuzz SOURCES jpeg_fuzz.cpp DEPS images_decode)

# The tests make their pictures with testdata/make_images.sh.
foreach(t gif_test xbm_test jpeg_test)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE ORRERY_IMAGES_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  endif()
endforeach()
