# Inline pictures (the image cache, the loading machines, progressive
# display) and colour handling: the palette, device bitmaps and BMP files.
orrery_library(images_inline SOURCES inline_images.cpp colour.cpp
  DEPS core images_decode pipeline protocols html config net_url)
orrery_win32_library(images_win32 SOURCES colour_win32.cpp DEPS images_inline)
orrery_test(colour_test SOURCES colour_test.cpp DEPS images_inline)
orrery_test(inline_images_test SOURCES inline_images_test.cpp DEPS images_inline pipeline_local html
  NATIVE_ONLY)
orrery_test(colour_win32_test SOURCES colour_win32_test.cpp DEPS images_win32 WIN32_ONLY LOCK desktop)
