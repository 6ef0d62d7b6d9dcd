# The JUCE modules, compiled once into static libraries that every target links.
# Modules are linked PRIVATE so their sources compile only here; their include directories
# and definitions are handed on as INTERFACE properties.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VORLANE_JUCE_SYSLIBS REQUIRED IMPORTED_TARGET zlib libpng libjpeg freetype2 fontconfig)

set(VORLANE_JUCE_DEFINITIONS
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=1
  JUCE_STANDALONE_APPLICATION=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_USE_XRANDR=0
  JUCE_USE_XINERAMA=0
  JUCE_USE_XSHM=1
  JUCE_USE_XRENDER=0
  JUCE_USE_XCURSOR=0
  JUCE_MODAL_LOOPS_PERMITTED=0
  JUCE_CATCH_UNHANDLED_EXCEPTIONS=0
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_USE_LAME_AUDIO_FORMAT=0
  JUCE_USE_WINDOWS_MEDIA_FORMAT=0)

function(vorlane_juce_library name)
  add_library(${name} STATIC)
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_compile_definitions(${name} PUBLIC ${VORLANE_JUCE_DEFINITIONS} JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} SYSTEM INTERFACE
    $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${name} INTERFACE
    $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
  target_link_libraries(${name} PUBLIC PkgConfig::VORLANE_JUCE_SYSLIBS Threads::Threads ${CMAKE_DL_LIBS} rt)
endfunction()

find_package(Threads REQUIRED)

# One library for every target: the plug-in pulls in only the objects it references;
# juce_audio_formats serves the host's WAV writer.
vorlane_juce_library(vorlane_juce
  juce::juce_core juce::juce_events juce::juce_data_structures
  juce::juce_graphics juce::juce_gui_basics juce::juce_audio_basics juce::juce_audio_formats)
