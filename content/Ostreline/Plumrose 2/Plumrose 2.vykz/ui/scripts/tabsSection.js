// The tabs section of the editor (region "tabs" of layout.properties): two
// selector tabs on the left and the pages they show on the right. The first
// page is a scrolling list of rows, the second a short note; a caption
// over them and each selector's name on it.

function tabsSection() {
    var tabs = new TabbedPanel("editorTabs");
    window.addView(tabs);

    var listPage = new Panel("tabsListPage");
    tabs.addTab(listPage);
    var list = new ScrollingPanel("tabsList");
    listPage.addView(list);
    list.hasHorizontalScrollbar = false;
    var rows = new Panel("tabsListRows");
    list.addView(rows);
    // The rows list the content's presets by name.
    var content = plugin.getExpansion(0);
    for (var i = 0; i < 10; i++) {
        var row = new Panel(i % 2 === 0 ? "tabsListRowA" : "tabsListRowB");
        rows.addView(row);
        var text = new TextBox(i % 2 === 0 ? "tabsListRowTextA" : "tabsListRowTextB", -1);
        row.addView(text);
        text.mouseEnabled = false;
        text.text = i < content.numPresets ? presetLabel(content.getPreset(i)).toUpperCase() : "";
    }
    list.setContainerSize(rows.width, rows.height);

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
