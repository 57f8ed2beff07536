/* Numeric ids shared by the code and the .rc files: resources, private window
   messages, commands and controls. Plain #defines so windres can read it. */
#ifndef ORRERY_RESOURCE_H
#define ORRERY_RESOURCE_H

/* Resources */
#define IDR_MAINMENU        32512
#define IDR_ACCELERATORS    32513
#define IDB_SPLASH          352
/* 0x7F10 is 32528. Resources are looked up by type and id together, so an icon only needs a number
   that no other icon has, and it must fit in 16 bits. */
#define IDI_APP             0x7F10
#define IDI_DOC             0x7F11

/* Hidden window messages (WM_USER + n) */
#define UM_MODAL_CALL       1325
/* WM_USER is 1024, so 1424 is WM_USER + 400. Such a number has meaning only to the window
   procedure that receives it. */
#define UM_SOCKET_EVENT     1424
#define UM_HOST_LOOKUP      1425

/* Private window messages */
#define UM_TB_LAYOUT        1328
/* Send these only to windows whose procedure handles them: the common controls use WM_USER + n for
   messages of their own. */
#define UM_TB_INIT          1330
#define UM_TB_REFRESH       1331
#define UM_URL_TAB          1332
#define UM_URL_ESCAPE       1333
#define UM_URL_ENTER        1334
#define UM_TB_FOCUS_IN      1335
#define UM_TB_FOCUS_OUT     1336
#define UM_URL_GO           1337
#define UM_URL_RESET        1338
#define UM_TB_FOCUS_FIRST   1340
#define UM_DOC_HSCROLL      1343
#define UM_DOC_VSCROLL      1344
#define UM_TB_MENU          1346
#define UM_DOC_SYSCOLOR     1351
#define UM_GLOBE_START      1352
#define UM_GLOBE_STOP       1353
#define UM_DIALOG_RESULT    1354
#define UM_BTN_ENABLE       1355

/* Commands (menus, accelerators, buttons) */

/* Controls */
#define IDC_BUTTONBAR       0x7F75

/* user interface */
#define IDR_IMAGEMENU       32631
#define IDC_LINK            0x145
#define IDC_WORKING         0x146
#define IDD_PROMPT          520
#define IDD_ABOUT           736
/* The same number as UM_DOC_VSCROLL. They cannot clash, since one names a dialog template and the
   other a window message. */
#define IDD_ERRORS          1344
#define IDC_PROMPT_TEXT     521
#define IDC_PROMPT_EDIT     522
#define IDC_ABOUT_SUPPORT   743
#define IDC_ABOUT_VERSION   739
#define IDC_ERRORS_TEXT     1345
/* With IDC_BUTTONBAR (0x7F75) the bars and the document fill 0x7F71 to 0x7F76 without a gap. */
#define IDC_STATUSBAR       0x7F71
#define IDC_DOCUMENT        0x7F72
#define IDC_TOOLBAR         0x7F73
#define IDC_URLBAR          0x7F74
#define IDC_URLCOMBO        0x7F76
/* Menus, accelerators and controls all report through WM_COMMAND, with the id in the low 16 bits
   of wParam. Commands here stay at 153 or below and the smallest control id is 0x145 (325), so a
   handler can tell them apart by number. */
#define IDM_NEW_WINDOW      2
#define IDM_OPEN_URL        3
#define IDM_OPEN_LOCAL      4
#define IDM_CLOSE           5
#define IDM_SAVE_AS         6
#define IDM_PRINT           7
#define IDM_PAGE_SETUP      8
#define IDM_EXIT            10
#define IDM_CUT             11
#define IDM_COPY            12
#define IDM_PASTE           13
#define IDM_SELECT_ALL      14
#define IDM_FIND            15
#define IDM_FIND_AGAIN      16
#define IDM_VIEW_SOURCE     17
#define IDM_PREFERENCES     18
#define IDM_HELPERS         19
#define IDM_BACK            20
#define IDM_FORWARD         21
#define IDM_HOME            22
#define IDM_HISTORY         23
#define IDM_HOTLIST         24
#define IDM_ADD_HOTLIST     25
#define IDM_LOAD_IMAGES     26
#define IDM_RELOAD          27
#define IDM_TILE            28
#define IDM_CASCADE         29
#define IDM_HELP            30
#define IDM_ABOUT           31
#define IDM_STOP            43
#define IDM_NEXT_WINDOW     44
#define IDM_UNDO            153
/* end of user interface */

#endif
