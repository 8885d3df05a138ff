# One strict settings target that every library, program and test links.
add_library(project_settings INTERFACE)
target_compile_features(project_settings INTERFACE cxx_std_20)
target_compile_definitions(project_settings INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CONTEXTLESS_CONNECT
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_KEYWORDS)
target_compile_options(project_settings INTERFACE -Wall -Wextra)
if(WARNINGS_AS_ERRORS)
    target_compile_options(project_settings INTERFACE -Werror)
endif()
if(SANITIZE)
    target_compile_options(project_settings INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(project_settings INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(project_settings INTERFACE ${PROJECT_SOURCE_DIR})
# The hardening Debian builds its own packages with (dpkg-buildflags: fortified libc calls,
# the stack protector, relocations read-only and bound at start; PIE is the compiler's
# default), for the optimized builds the packages are made from. The sanitizers' builds
# check more on their own.
if(NOT SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        # Only the hardening: the build type sets the optimization and debugging flags.
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all"
                "DEB_${kind}_MAINT_STRIP=-g -O2" ${DPKG_BUILDFLAGS} --get ${kind}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        if(kind STREQUAL LDFLAGS)
            target_link_options(project_settings INTERFACE ${flags})
        else()
            target_compile_options(project_settings INTERFACE ${flags})
        endif()
    endforeach()
endif()
