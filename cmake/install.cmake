# Installation: the libraries, their public headers under include/protomod/<folder>/, the two
# tools, a CMake package (find_package(protomod) gives protomod::<library>) and pkg-config files.
include(CMakePackageConfigHelpers)

set(PROTOMOD_LIBRARIES numeric logging arrayfile ode3 model driver qntread plot qntdump_library)
set(PROTOMOD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/protomod)
# The folders whose headers are public (installed, and compiled as C by tests/c_api/). Only the
# headers directly in a folder are; those in its private/ subfolder are the project's internals.
set(PROTOMOD_PUBLIC_FOLDERS numeric logging arrayfile model driver qntread plot qntdump)

install(TARGETS ${PROTOMOD_LIBRARIES} EXPORT protomodTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS protomod qntdump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(folder ${PROTOMOD_PUBLIC_FOLDERS})
  file(GLOB headers ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  install(FILES ${headers} DESTINATION ${PROTOMOD_INSTALL_INCLUDEDIR}/${folder})
endforeach()
install(EXPORT protomodTargets NAMESPACE protomod:: DESTINATION ${PROTOMOD_CMAKE_DIR})

# The reader may link zlib: then the consumer must find it again before the exported targets
# name ZLIB::ZLIB. The test is a generator expression, so that it sees the reader's links
# wherever in the project they are added.
set(PROTOMOD_LINKS_ZLIB "$<IN_LIST:ZLIB::ZLIB,$<TARGET_PROPERTY:qntread,LINK_LIBRARIES>>")
set(PROTOMOD_FIND_DEPENDENCIES "$<${PROTOMOD_LINKS_ZLIB}:find_dependency(ZLIB)>")
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/protomodConfig.cmake.in
  ${PROJECT_BINARY_DIR}/protomodConfig.cmake.in INSTALL_DESTINATION ${PROTOMOD_CMAKE_DIR})
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/protomodConfig.cmake
     INPUT ${PROJECT_BINARY_DIR}/protomodConfig.cmake.in)
install(FILES ${PROJECT_BINARY_DIR}/protomodConfig.cmake DESTINATION ${PROTOMOD_CMAKE_DIR})

# pkg-config: protomod is the data-logging library a model links (logging and the array-file
# writer); protomod-qntread the reader with the charts and the inspector's library, which it
# gave while they shared one library (an archive's members a program does not call are not
# linked). The libraries are static C++ code, hence -lstdc++.
set(PROTOMOD_PC_QNTREAD_LIBS "$<${PROTOMOD_LINKS_ZLIB}:-lz>")
file(RELATIVE_PATH PROTOMOD_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
foreach(package protomod protomod-qntread)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${package}.pc.in
                 ${PROJECT_BINARY_DIR}/${package}.pc.in @ONLY)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/${package}.pc INPUT ${PROJECT_BINARY_DIR}/${package}.pc.in)
  install(FILES ${PROJECT_BINARY_DIR}/${package}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
