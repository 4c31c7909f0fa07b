// The tabs section of the editor (region "tabs" of layout.properties): two
// selector tabs on the left and the pages they show on the right. The first
// page lists every preset of the content, the loaded one marked; a click
// on a row loads its preset. The second page is a short note. A caption
// over them and each selector's name on it.

// The height of a row of the list, its gap included.
var presetRowPitch = 24;

function presetList(listPage) {
    var list = new ScrollingPanel("tabsList");
    listPage.addView(list);
    list.hasHorizontalScrollbar = false;
    var rows = new Panel("tabsListRows");
    list.addView(rows);
    var content = plugin.getExpansion(0);
    var entries = [];
    function choose(index) {
        content.loadPreset(index);
    }
    for (var i = 0; i < content.numPresets; i++) {
        var row = new Panel("tabsListRow");
        rows.addView(row);
        row.x = 2;
        row.y = 2 + i * presetRowPitch;
        var text = new TextBox("tabsListRowText", -1);
        row.addView(text);
        text.mouseEnabled = false;
        var label = presetLabel(content.getPreset(i));
        text.text = label.toUpperCase();
        row.userData = i;
        row.whenClick = function() { choose(this.userData); };
        // A second click soon after the first comes as a double click: on
        // another row it loads that row's preset, on the one just loaded
        // nothing more.
        row.whenDoubleClick = function() {
            if (entries[this.userData].label !== plugin.programName) choose(this.userData);
        };
        entries.push({row: row, label: label});
    }
    rows.height = 4 + content.numPresets * presetRowPitch;
    list.setContainerSize(rows.width, rows.height);

    // The loaded preset's row is marked, and scrolled into sight when the
    // list shows other rows.
    function markLoaded() {
        var marked = -1;
        for (var e = 0; e < entries.length; e++) {
            var loaded = entries[e].label === plugin.programName;
            entries[e].row.variant = loaded ? "selected" : "";
            if (loaded) marked = e;
        }
        var hidden = rows.height - list.height;
        if (marked < 0 || hidden <= 0) return;
        var top = list.verticalScroll * hidden, rowTop = entries[marked].row.y;
        if (rowTop < top || rowTop + presetRowPitch > top + list.height)
            list.verticalScroll = Math.min(1, rowTop / hidden);
    }
    rows.whenPresetChanged = markLoaded;
    markLoaded();
}

function tabsSection() {
    var tabs = new TabbedPanel("editorTabs");
    window.addView(tabs);

    var listPage = new Panel("tabsListPage");
    tabs.addTab(listPage);
    presetList(listPage);

    var notesPage = new Panel("tabsNotesPage");
    tabs.addTab(notesPage);
    var note = new TextBox("tabsNote", -1);
    notesPage.addView(note);
    note.text = "Plumrose 2";

    staticText("sectionCaption", "PAGES", 404, 301, 200);
    var selectors = [new Panel("tabsSelectList"), new Panel("tabsSelectNotes")];
    var names = ["LIST", "NOTES"];
    function show(index) {
        tabs.activeTab = index;
        for (var s = 0; s < selectors.length; s++) selectors[s].variant = s === index ? "selected" : "";
    }
    for (var k = 0; k < selectors.length; k++) {
        window.addView(selectors[k]);
        selectors[k].userData = k;
        // A quick click on the other tab still switches (it comes as a double click).
        selectors[k].whenClick = selectors[k].whenDoubleClick = function() { show(this.userData); };
        // The selector's name lies over it and takes its clicks too.
        var name = staticText("controlName", names[k], selectors[k].x, selectors[k].y + selectors[k].height / 2 - 6,
                              selectors[k].width);
        name.userData = k;
        name.whenClick = name.whenDoubleClick = selectors[k].whenClick;
    }
    show(0);
}
