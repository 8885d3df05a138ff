# A screen's folder compiles it once as an object library, linked into its module's
# plug-in and, for the frame's tests, into the test programs.
# Forms go through uic by explicit commands, not AUTOUIC: with AUTOUIC, Ninja only
# rebuilds what includes a form's header on the second build after the form changed.
function(add_screen_objects name)
    set(sources ${ARGN})
    set(forms ${ARGN})
    list(FILTER sources EXCLUDE REGEX "\\.ui$")
    list(FILTER forms INCLUDE REGEX "\\.ui$")
    qt_wrap_ui(form_headers ${forms})
    add_library(${name} OBJECT ${sources} ${forms} ${form_headers})
    set_target_properties(${name} PROPERTIES AUTORCC ON)
    target_link_libraries(${name} PUBLIC project_settings platform hostlib Qt6::Widgets)
    # Users of a screen's header need its generated form header too.
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_BINARY_DIR})
    # Hidden visibility and no unique symbols, so dlclose really unmaps the module.
    target_compile_options(${name} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden -fno-gnu-unique)
endfunction()
