# Streams, the conversion table, the presenter, the newline filter, the
# connection pump, "PlainText" and the MIME registry.
orrery_library(pipeline
  SOURCES formats.cpp conversion.cpp present.cpp nettotext.cpp receive.cpp plaintext.cpp mime.cpp
  DEPS core config)
orrery_test(pipeline_test
  SOURCES conversion_test.cpp nettotext_test.cpp receive_test.cpp present_test.cpp mime_test.cpp
  DEPS pipeline)
orrery_fuzzer(pipeline_fuzz SOURCES pipeline_fuzz.cpp DEPS pipeline)
