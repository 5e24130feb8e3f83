<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT">
<context>
    <name>contacts</name>
    <message>
        <source>the %1 %2 is not imported: the table has no field for it</source>
        <translation>il %1 %2 non è importato: la tabella non ha un campo dove metterlo</translation>
    </message>
    <message>
        <source>the %1 %2 is not imported: %3 already holds %4</source>
        <translation>il %1 %2 non è importato: %3 contiene già %4</translation>
    </message>
    <message>
        <source>a second note is not imported: Note already holds the first</source>
        <translation>una seconda nota non è importata: Note contiene già la prima</translation>
    </message>
    <message>
        <source>the e-mail address %1 is not imported: e-mail holds %2</source>
        <translation>l&apos;indirizzo e-mail %1 non è importato: e-mail contiene già %2</translation>
    </message>
    <message>
        <source>--map: the file has no column named &apos;%1&apos;</source>
        <translation>--map: il file non ha una colonna di nome &apos;%1&apos;</translation>
    </message>
    <message>
        <source>--map: the table has no field named &apos;%1&apos;, nor is it a column name the import knows; the table&apos;s fields are %2</source>
        <translation>--map: la tabella non ha un campo di nome &apos;%1&apos;, né è il nome di una colonna che l&apos;importazione conosce; i campi della tabella sono %2</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>cell number</source>
        <translation>numero di cellulare</translation>
    </message>
    <message>
        <source>home number</source>
        <translation>numero di casa</translation>
    </message>
    <message>
        <source>work number</source>
        <translation>numero di lavoro</translation>
    </message>
    <message>
        <source>phone number</source>
        <translation>numero di telefono</translation>
    </message>
    <message>
        <source>fax number</source>
        <translation>numero di fax</translation>
    </message>
    <message>
        <source>pager number</source>
        <translation>numero di cercapersone</translation>
    </message>
    <message>
        <source>phone number (%1)</source>
        <translation>numero di telefono (%1)</translation>
    </message>
    <message>
        <source>the table has no field named %1; its fields are %2</source>
        <translation>la tabella non ha un campo di nome %1; i suoi campi sono %2</translation>
    </message>
    <message>
        <source>the table has no fields named %1; its fields are %2</source>
        <translation>la tabella non ha campi di nome %1; i suoi campi sono %2</translation>
    </message>
    <message>
        <source>field %1 is named twice in the header</source>
        <translation>il campo %1 è nominato due volte nell&apos;intestazione</translation>
    </message>
    <message>
        <source>%1 values, but the header names %2 fields</source>
        <translation>%1 valori, ma l&apos;intestazione nomina %2 campi</translation>
    </message>
    <message>
        <source>value %1 %2 is not imported: the header has no column for it</source>
        <translation>il valore %1 %2 non è importato: l&apos;intestazione non ha una colonna dove metterlo</translation>
    </message>
    <message>
        <source>%1 %2 is not imported: the table has no field for it</source>
        <translation>%1 %2 non è importato: la tabella non ha un campo dove metterlo</translation>
    </message>
    <message>
        <source>column %1</source>
        <translation>colonna %1</translation>
    </message>
    <message>
        <source>the table has no field named &apos;%1&apos; for %2</source>
        <translation>la tabella non ha un campo di nome &apos;%1&apos; per %2</translation>
    </message>
    <message>
        <source>%1 is not imported: %2 already holds %3</source>
        <translation>%1 non è importato: %2 contiene già %3</translation>
    </message>
    <message>
        <source>Cannot write the export.</source>
        <translation>Impossibile scrivere l&apos;esportazione.</translation>
    </message>
    <message>
        <source>Cannot write the export: %1.</source>
        <translation>Impossibile scrivere l&apos;esportazione: %1.</translation>
    </message>
    <message>
        <source>field %1 holds %2, and Windows-1252 has no &apos;%3&apos;</source>
        <translation>il campo %1 contiene %2, e Windows-1252 non ha &apos;%3&apos;</translation>
    </message>
    <message>
        <source>Cannot export as Windows-1252: the header&apos;s %1.</source>
        <translation>Impossibile esportare in Windows-1252: nell&apos;intestazione %1.</translation>
    </message>
    <message>
        <source>Cannot export as Windows-1252: record %1, %2. Nothing was exported; export it as UTF-8 instead.</source>
        <translation>Impossibile esportare in Windows-1252: record %1, %2. Non è stato esportato nulla; esportalo invece in UTF-8.</translation>
    </message>
    <message>
        <source>Cannot export as Windows-1252: Windows-1252 has no &apos;%1&apos;.</source>
        <translation>Impossibile esportare in Windows-1252: Windows-1252 non ha &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>A vCard holds the contact fields (Nome, Cognome, Telefono, TelefonoCell, TelefonoAltro, e-mail, Note); %1 has none of them.</source>
        <translation>Una vCard contiene i campi dei contatti (Nome, Cognome, Telefono, TelefonoCell, TelefonoAltro, e-mail, Note); %1 non ne ha nessuno.</translation>
    </message>
    <message>
        <source>field %1 has no place in a vCard and is not exported</source>
        <translation>il campo %1 non ha posto in una vCard e non è esportato</translation>
    </message>
    <message>
        <source>Cannot open %1 for reading.</source>
        <translation>Impossibile aprire %1 in lettura.</translation>
    </message>
    <message>
        <source>Cannot read %1.</source>
        <translation>Impossibile leggere %1.</translation>
    </message>
    <message>
        <source>card %1 (line %2)</source>
        <translation>scheda %1 (riga %2)</translation>
    </message>
    <message>
        <source>%1 has no header row naming the fields.</source>
        <translation>%1 non ha una riga d&apos;intestazione che nomini i campi.</translation>
    </message>
    <message>
        <source>%1, field %2</source>
        <translation>%1, campo %2</translation>
    </message>
    <message>
        <source>a value is required</source>
        <translation>serve un valore</translation>
    </message>
    <message>
        <source>the text cannot be stored in code page %1</source>
        <translation>il testo non può essere memorizzato con la tabella codici %1</translation>
    </message>
    <message>
        <source>the text is %1 characters long, the field holds %2</source>
        <translation>il testo è lungo %1 caratteri, il campo ne contiene %2</translation>
    </message>
    <message>
        <source>%1 is %2 characters long and the field holds %3; &quot;%4&quot; is cut off</source>
        <translation>%1 è lungo %2 caratteri e il campo ne contiene %3; &quot;%4&quot; è tagliato</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Nothing was imported (--strict).</source>
        <translation>Non è stato importato nulla (--strict).</translation>
    </message>
    <message>
        <source>the same as a contact already in the table</source>
        <translation>uguale a un contatto già nella tabella</translation>
    </message>
    <message>
        <source>the same as %1</source>
        <translation>uguale al contatto in %1</translation>
    </message>
    <message>
        <source>%1; imported all the same (--skip-duplicates leaves it out)</source>
        <translation>%1; importato comunque (--skip-duplicates lo esclude)</translation>
    </message>
    <message>
        <source>%1; skipped</source>
        <translation>%1; escluso</translation>
    </message>
    <message>
        <source>%1
Nothing was imported.</source>
        <translation>%1
Non è stato importato nulla.</translation>
    </message>
    <message>
        <source>Cannot make a scratch folder for the contact table&apos;s structure: %1.</source>
        <translation>Impossibile creare una cartella temporanea per la struttura della tabella dei contatti: %1.</translation>
    </message>
    <message>
        <source>line %1</source>
        <translation>riga %1</translation>
    </message>
    <message>
        <source>a quoted value is not closed</source>
        <translation>un valore tra virgolette non è chiuso</translation>
    </message>
    <message>
        <source>unexpected text after a closing quote</source>
        <translation>testo inatteso dopo le virgolette di chiusura</translation>
    </message>
    <message>
        <source>The file cannot be read.</source>
        <translation>Il file non può essere letto.</translation>
    </message>
    <message>
        <source>%1, line %2</source>
        <translation>%1, riga %2</translation>
    </message>
    <message>
        <source>%1 is not valid %2 text</source>
        <translation>%1 non è testo %2 valido</translation>
    </message>
    <message>
        <source>%1 is in CHARSET=%2, which pennadex-db does not read (UTF-8, ISO-8859-1 and Windows-1252 it does)</source>
        <translation>%1 è in CHARSET=%2, che Pennadex non legge (legge UTF-8, ISO-8859-1 e Windows-1252)</translation>
    </message>
    <message>
        <source>vCard version %1 is not one pennadex-db reads (2.1, 3.0, 4.0)</source>
        <translation>la versione vCard %1 non è tra quelle che Pennadex legge (2.1, 3.0, 4.0)</translation>
    </message>
    <message>
        <source>a second N is not imported</source>
        <translation>un secondo N non è importato</translation>
    </message>
    <message>
        <source>the title %1 in N is not imported: the table has no field for it</source>
        <translation>il titolo %1 in N non è importato: la tabella non ha un campo dove metterlo</translation>
    </message>
    <message>
        <source>%1 is not imported: the table has no field for it</source>
        <translation>%1 non è importato: la tabella non ha un campo dove metterlo</translation>
    </message>
    <message>
        <source>END:VCARD without a BEGIN:VCARD before it</source>
        <translation>END:VCARD senza un BEGIN:VCARD prima</translation>
    </message>
    <message>
        <source>text outside a card: %1</source>
        <translation>testo fuori da una scheda: %1</translation>
    </message>
    <message>
        <source>%1 is not a vCard property and is not imported: %2</source>
        <translation>%1 non è una proprietà vCard e non è importata: %2</translation>
    </message>
    <message>
        <source>a card inside a card is not supported</source>
        <translation>una scheda dentro un&apos;altra scheda non è ammessa</translation>
    </message>
    <message>
        <source>the file ends before its END:VCARD</source>
        <translation>il file finisce prima del suo END:VCARD</translation>
    </message>
    <message>
        <source>%1, %2: %3</source>
        <translation>%1, %2: %3</translation>
    </message>
</context>
<context>
    <name>system</name>
    <message>
        <source>Operation not permitted</source>
        <translation>Operazione non permessa</translation>
    </message>
    <message>
        <source>No such file or directory</source>
        <translation>File o directory non esistente</translation>
    </message>
    <message>
        <source>Interrupted system call</source>
        <translation>Chiamata di sistema interrotta</translation>
    </message>
    <message>
        <source>Input/output error</source>
        <translation>Errore di input/output</translation>
    </message>
    <message>
        <source>No such device or address</source>
        <translation>Dispositivo o indirizzo non esistente</translation>
    </message>
    <message>
        <source>Bad file descriptor</source>
        <translation>Descrittore di file non valido</translation>
    </message>
    <message>
        <source>Resource temporarily unavailable</source>
        <translation>Risorsa temporaneamente non disponibile</translation>
    </message>
    <message>
        <source>Cannot allocate memory</source>
        <translation>Impossibile allocare memoria</translation>
    </message>
    <message>
        <source>Permission denied</source>
        <translation>Permesso negato</translation>
    </message>
    <message>
        <source>Device or resource busy</source>
        <translation>Dispositivo o risorsa occupata</translation>
    </message>
    <message>
        <source>File exists</source>
        <translation>Il file esiste già</translation>
    </message>
    <message>
        <source>Invalid cross-device link</source>
        <translation>Collegamento tra dispositivi non valido</translation>
    </message>
    <message>
        <source>No such device</source>
        <translation>Dispositivo non esistente</translation>
    </message>
    <message>
        <source>Not a directory</source>
        <translation>Non è una directory</translation>
    </message>
    <message>
        <source>Is a directory</source>
        <translation>È una directory</translation>
    </message>
    <message>
        <source>Invalid argument</source>
        <translation>Argomento non valido</translation>
    </message>
    <message>
        <source>Too many open files in system</source>
        <translation>Troppi file aperti nel sistema</translation>
    </message>
    <message>
        <source>Too many open files</source>
        <translation>Troppi file aperti</translation>
    </message>
    <message>
        <source>File too large</source>
        <translation>File troppo grande</translation>
    </message>
    <message>
        <source>No space left on device</source>
        <translation>Spazio esaurito sul dispositivo</translation>
    </message>
    <message>
        <source>Illegal seek</source>
        <translation>Posizionamento non valido</translation>
    </message>
    <message>
        <source>Read-only file system</source>
        <translation>File system in sola lettura</translation>
    </message>
    <message>
        <source>Too many links</source>
        <translation>Troppi collegamenti</translation>
    </message>
    <message>
        <source>Broken pipe</source>
        <translation>Pipe interrotta</translation>
    </message>
    <message>
        <source>File name too long</source>
        <translation>Nome del file troppo lungo</translation>
    </message>
    <message>
        <source>No locks available</source>
        <translation>Nessun blocco disponibile</translation>
    </message>
    <message>
        <source>Function not implemented</source>
        <translation>Funzione non implementata</translation>
    </message>
    <message>
        <source>Directory not empty</source>
        <translation>Directory non vuota</translation>
    </message>
    <message>
        <source>Text file busy</source>
        <translation>File di testo occupato</translation>
    </message>
    <message>
        <source>Too many levels of symbolic links</source>
        <translation>Troppi livelli di collegamenti simbolici</translation>
    </message>
    <message>
        <source>Disk quota exceeded</source>
        <translation>Quota del disco superata</translation>
    </message>
    <message>
        <source>Stale file handle</source>
        <translation>Riferimento al file non più valido</translation>
    </message>
    <message>
        <source>Operation not supported</source>
        <translation>Operazione non supportata</translation>
    </message>
    <message>
        <source>Connection timed out</source>
        <translation>Tempo scaduto per la connessione</translation>
    </message>
    <message>
        <source>Connection refused</source>
        <translation>Connessione rifiutata</translation>
    </message>
    <message>
        <source>Connection reset by peer</source>
        <translation>Connessione interrotta dall&apos;altro capo</translation>
    </message>
    <message>
        <source>Network is unreachable</source>
        <translation>Rete non raggiungibile</translation>
    </message>
    <message>
        <source>No route to host</source>
        <translation>Nessun percorso verso l&apos;host</translation>
    </message>
    <message>
        <source>Operating-system error %1</source>
        <translation>Errore del sistema operativo %1</translation>
    </message>
</context>
</TS>
