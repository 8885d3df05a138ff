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
