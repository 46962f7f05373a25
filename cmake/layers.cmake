# The source folders of src/, bottom up, and the folders each one may use
# (include and link). Every folder uses only folders listed before it, and
# only those it names here: a side folder it has no need of stays out of
# reach even when it stands lower. cmake/check_layers.cmake checks the
# includes against this table; src/CMakeLists.txt links by it.
set(WORDGUARD_LAYERS common platform detect wordlib net ocr check capture page core imaging app)
# Apart from the program: the uninstaller.
set(WORDGUARD_LAYERS_APART uninstall)

set(WORDGUARD_USES_common "")
set(WORDGUARD_USES_platform common)
set(WORDGUARD_USES_detect common)
set(WORDGUARD_USES_wordlib common platform detect)
set(WORDGUARD_USES_net common platform)
set(WORDGUARD_USES_ocr common net)
# The domain: the lists and the matching, nothing of the network or the page.
set(WORDGUARD_USES_check common detect wordlib)
set(WORDGUARD_USES_capture common platform wordlib ocr check)
# The page protocol: reads the page's names into domain values and writes
# the answers back.
set(WORDGUARD_USES_page common platform wordlib check)
set(WORDGUARD_USES_core common platform wordlib net ocr check capture page)
# The image codec (Qt) plugs into ocr; only the desktop layer uses it.
set(WORDGUARD_USES_imaging common ocr)
set(WORDGUARD_USES_app common platform detect wordlib net ocr check capture page core imaging)
set(WORDGUARD_USES_uninstall common platform)
