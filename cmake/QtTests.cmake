# Every test is a QtTest program run by CTest with Qt's offscreen platform, kept beside
# what it tests (an autotests/ folder); the fixtures they share are tests/'s libraries.
# WIDGETS: the test drives widgets (Qt Widgets and the widget fixtures are linked);
# without it a test links no Widgets.
function(add_qt_test name)
    cmake_parse_arguments(T "WIDGETS" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE project_settings test_support Qt6::Test ${T_LIBS})
    if(T_WIDGETS)
        target_link_libraries(${name} PRIVATE test_widgets Qt6::Widgets)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;NOT_A_MODULE=$<TARGET_FILE:not_a_module>;MODULES_DIR=${MODULES_OUTPUT_DIR};HELP_DIR=${CMAKE_BINARY_DIR}/help;TRANSLATIONS_DIR=${TRANSLATIONS_OUTPUT_DIR};HOSTAPP=$<TARGET_FILE:hostapp>;APPSERVER=$<TARGET_FILE:appserver>;DOCS_DIR=${PROJECT_SOURCE_DIR}/docs"
        TIMEOUT 300)
endfunction()
