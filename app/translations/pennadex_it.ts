<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT">
<context>
    <name>carddav</name>
    <message>
        <source>The password is not sent unencrypted to %1: use an https:// address</source>
        <translation>La password non viene inviata in chiaro a %1: usare un indirizzo https://</translation>
    </message>
    <message>
        <source>Cannot read the certificate file %1: %2</source>
        <translation>Impossibile leggere il file del certificato %1: %2</translation>
    </message>
    <message>
        <source>The file %1 holds no PEM certificate</source>
        <translation>Il file %1 non contiene alcun certificato PEM</translation>
    </message>
    <message>
        <source>The server redirected %1 %2 more than %3 times</source>
        <translation>Il server ha rinviato %1 %2 altrove più di %3 volte</translation>
    </message>
    <message>
        <source>The server redirected %1 to %2, another address; it is not followed</source>
        <translation>Il server ha rinviato %1 a %2, un altro indirizzo; il rinvio non viene seguito</translation>
    </message>
    <message>
        <source>The server pointed to %1, which is not on %2; it is not followed</source>
        <translation>Il server ha indicato %1, che non si trova su %2; l&apos;indicazione non viene seguita</translation>
    </message>
    <message>
        <source>The server at %1 asks for an authentication other than Basic (%2), which is not supported (%3)</source>
        <translation>Il server %1 chiede un&apos;autenticazione diversa da Basic (%2), che non è supportata (%3)</translation>
    </message>
    <message>
        <source>The server at %1 refused the user name or password (%2)</source>
        <translation>Il server %1 non ha accettato il nome utente o la password (%2)</translation>
    </message>
    <message>
        <source>The server answered %1 %2 with %3</source>
        <translation>Il server ha risposto a %1 %2 con %3</translation>
    </message>
    <message>
        <source>The server answered %1 %2 with %3 (%4)</source>
        <translation>Il server ha risposto a %1 %2 con %3 (%4)</translation>
    </message>
    <message>
        <source>%1 is not an http:// or https:// address</source>
        <translation>%1 non è un indirizzo http:// o https://</translation>
    </message>
    <message>
        <source>This system offers no TLS support for https:// addresses</source>
        <translation>Questo sistema non offre il supporto TLS per gli indirizzi https://</translation>
    </message>
    <message>
        <source>The server&apos;s answer to PROPFIND %1 does not describe it</source>
        <translation>La risposta del server a PROPFIND %1 non lo descrive</translation>
    </message>
    <message>
        <source>%1 is neither an address book nor leads to one: the server names no principal or address book home there</source>
        <translation>%1 non è una rubrica né porta a una rubrica: il server non vi indica né un utente né una cartella di rubriche</translation>
    </message>
    <message>
        <source>&quot;%1&quot; cannot name an address book: it must be one path segment</source>
        <translation>&quot;%1&quot; non può essere il nome di una rubrica: deve essere un solo elemento del percorso</translation>
    </message>
    <message>
        <source>Something already exists at %1 (%2)</source>
        <translation>Esiste già qualcosa in %1 (%2)</translation>
    </message>
    <message>
        <source>The server created %1 but not as an address book</source>
        <translation>Il server ha creato %1, ma non come rubrica</translation>
    </message>
    <message>
        <source>The server&apos;s answer to the sync-collection REPORT %1 holds no sync token</source>
        <translation>La risposta del server al REPORT sync-collection %1 non contiene alcun token di sincronizzazione</translation>
    </message>
    <message>
        <source>%1 is not in the address book %2</source>
        <translation>%1 non si trova nella rubrica %2</translation>
    </message>
    <message>
        <source>GET %1 failed: the card ends before END:VCARD</source>
        <translation>GET %1 non riuscita: la scheda finisce prima di END:VCARD</translation>
    </message>
    <message>
        <source>No entity tag for %1: a change without one could overwrite someone else&apos;s</source>
        <translation>Nessun entity tag per %1: una modifica senza potrebbe sovrascrivere quella di qualcun altro</translation>
    </message>
    <message>
        <source>The answer to %1 is larger than %2 bytes and was cut off</source>
        <translation>La risposta a %1 supera i %2 byte ed è stata interrotta</translation>
    </message>
    <message>
        <source>The answer to %1 is not valid HTTP: %2</source>
        <translation>La risposta a %1 non è HTTP valido: %2</translation>
    </message>
    <message>
        <source>the server&apos;s name is not known</source>
        <translation>il nome del server è sconosciuto</translation>
    </message>
    <message>
        <source>the server closed the connection</source>
        <translation>il server ha chiuso la connessione</translation>
    </message>
    <message>
        <source>%1 failed: the server closed the connection without answering</source>
        <translation>%1 non riuscita: il server ha chiuso la connessione senza rispondere</translation>
    </message>
    <message>
        <source>a header</source>
        <translation>un&apos;intestazione</translation>
    </message>
    <message>
        <source>%1 failed: the connection closed after %2 of %3 bytes</source>
        <translation>%1 non riuscita: la connessione si è chiusa dopo %2 di %3 byte</translation>
    </message>
    <message>
        <source>%1 failed: the connection closed before the end of the answer&apos;s header</source>
        <translation>%1 non riuscita: la connessione si è chiusa prima della fine dell&apos;intestazione della risposta</translation>
    </message>
    <message>
        <source>%1 failed: the connection closed before the end of the answer</source>
        <translation>%1 non riuscita: la connessione si è chiusa prima della fine della risposta</translation>
    </message>
    <message>
        <source>The answer to %1 has %2 longer than %3 bytes</source>
        <translation>La risposta a %1 ha %2 più lunga di %3 byte</translation>
    </message>
    <message>
        <source>its status line is &quot;%1&quot;</source>
        <translation>la sua riga di stato è &quot;%1&quot;</translation>
    </message>
    <message>
        <source>a header line holds no field name</source>
        <translation>una riga d&apos;intestazione non contiene il nome di un campo</translation>
    </message>
    <message>
        <source>more than %1 interim answers</source>
        <translation>più di %1 risposte provvisorie</translation>
    </message>
    <message>
        <source>The server answered %1 in an encoding that was not asked for (%2)</source>
        <translation>Il server ha risposto a %1 in una codifica non richiesta (%2)</translation>
    </message>
    <message>
        <source>its length is not a number</source>
        <translation>la sua lunghezza non è un numero</translation>
    </message>
    <message>
        <source>a chunk size line</source>
        <translation>una riga di dimensione di un blocco</translation>
    </message>
    <message>
        <source>a chunk&apos;s size is not a number</source>
        <translation>la dimensione di un blocco non è un numero</translation>
    </message>
    <message>
        <source>a chunk end</source>
        <translation>una fine di blocco</translation>
    </message>
    <message>
        <source>a chunk is longer than its size</source>
        <translation>un blocco è più lungo della sua dimensione</translation>
    </message>
    <message>
        <source>The certificate of %1 is not trusted: %2</source>
        <translation>Il certificato di %1 non è attendibile: %2</translation>
    </message>
    <message>
        <source>%1 failed: %2</source>
        <translation>%1 non riuscita: %2</translation>
    </message>
    <message>
        <source>No complete answer to %1 within %2 seconds</source>
        <translation>Nessuna risposta completa a %1 entro %2 secondi</translation>
    </message>
    <message>
        <source>A contact without a UID cannot be stored on the server</source>
        <translation>Un contatto senza UID non può essere salvato sul server</translation>
    </message>
    <message>
        <source>The server&apos;s answer to %1 is not valid XML: %2</source>
        <translation>La risposta del server a %1 non è XML valido: %2</translation>
    </message>
    <message>
        <source>it declares a DTD</source>
        <translation>dichiara un DTD</translation>
    </message>
    <message>
        <source>elements nested more than %1 deep</source>
        <translation>elementi annidati a più di %1 livelli</translation>
    </message>
    <message>
        <source>it is empty</source>
        <translation>è vuota</translation>
    </message>
    <message>
        <source>%1 (line %2, column %3)</source>
        <translation>%1 (riga %2, colonna %3)</translation>
    </message>
    <message>
        <source>it has no element</source>
        <translation>non ha alcun elemento</translation>
    </message>
    <message>
        <source>expected a DAV: multistatus, found {%1}%2</source>
        <translation>atteso un DAV: multistatus, trovato {%1}%2</translation>
    </message>
    <message>
        <source>HTTP %1 %2</source>
        <translation>HTTP %1</translation>
    </message>
</context>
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
    <message>
        <source>a group of contacts, not a contact: not imported</source>
        <translation>un gruppo di contatti, non un contatto: non importato</translation>
    </message>
    <message>
        <source>the group %1, not a contact: not imported</source>
        <translation>il gruppo %1, non un contatto: non importato</translation>
    </message>
</context>
<context>
    <name>sync</name>
    <message>
        <source>it is not a vCard that can be read (%1)</source>
        <translation>non è una vCard leggibile (%1)</translation>
    </message>
    <message>
        <source>it holds %1 cards instead of one</source>
        <translation>contiene %1 schede invece di una</translation>
    </message>
    <message>
        <source>it has no END:VCARD</source>
        <translation>non ha END:VCARD</translation>
    </message>
    <message>
        <source>The synchronisation would delete %1 of the %2 contacts in %3; nothing was changed. Run it again with --force if that is what you want.</source>
        <translation>La sincronizzazione eliminerebbe %1 dei %2 contatti di %3; non è stato cambiato nulla. Se è ciò che si vuole, eseguirla di nuovo con --force.</translation>
    </message>
    <message>
        <source>The synchronisation would delete %1 of the %2 cards on the server; nothing was changed. Run it again with --force if that is what you want.</source>
        <translation>La sincronizzazione eliminerebbe %1 delle %2 schede sul server; non è stato cambiato nulla. Se è ciò che si vuole, eseguirla di nuovo con --force.</translation>
    </message>
    <message>
        <source>its properties are arranged so that changing them would not give the contact as it is here</source>
        <translation>le sue proprietà sono disposte in modo che modificarle non darebbe il contatto com&apos;è qui</translation>
    </message>
    <message>
        <source>The synchronisation state is too large to be written.</source>
        <translation>Lo stato della sincronizzazione è troppo grande per essere scritto.</translation>
    </message>
    <message>
        <source>Cannot read the synchronisation state %1: %2.</source>
        <translation>Impossibile leggere lo stato della sincronizzazione %1: %2.</translation>
    </message>
    <message>
        <source>The synchronisation state %1 is damaged or of another version; move it away to synchronise from scratch (contacts equal on both sides are paired again).</source>
        <translation>Lo stato della sincronizzazione %1 è danneggiato o di un&apos;altra versione; spostarlo altrove per sincronizzare da capo (i contatti uguali sui due lati vengono di nuovo abbinati).</translation>
    </message>
    <message>
        <source>Cannot write the synchronisation state %1: %2</source>
        <translation>Impossibile scrivere lo stato della sincronizzazione %1: %2</translation>
    </message>
    <message>
        <source>%1 has none of the contact fields, so it cannot be synchronised.</source>
        <translation>%1 non ha nessuno dei campi dei contatti, quindi non può essere sincronizzata.</translation>
    </message>
    <message>
        <source>The synchronisation state %1 has disappeared.</source>
        <translation>Lo stato della sincronizzazione %1 è scomparso.</translation>
    </message>
    <message>
        <source>%1 is synchronised with %2, not with %3. To synchronise it with another account, move %4 away first.</source>
        <translation>%1 è sincronizzata con %2, non con %3. Per sincronizzarla con un altro account, spostare prima altrove %4.</translation>
    </message>
    <message>
        <source>%1 is synchronised as the user %2, not as %3. To synchronise it as another user, move %4 away first.</source>
        <translation>%1 è sincronizzata come utente %2, non come %3. Per sincronizzarla come un altro utente, spostare prima altrove %4.</translation>
    </message>
    <message>
        <source>The first synchronisation of %1 needs --url and --user.</source>
        <translation>La prima sincronizzazione di %1 richiede --url e --user.</translation>
    </message>
    <message>
        <source>The account has several address books; choose one with --addressbook NAME:%1</source>
        <translation>L&apos;account ha più rubriche; sceglierne una con --addressbook NOME:%1</translation>
    </message>
    <message>
        <source>There is no address book at %1, and the server names no place to create one.</source>
        <translation>Non c&apos;è alcuna rubrica in %1 e il server non indica dove crearne una.</translation>
    </message>
    <message>
        <source>The account has no address book named %1.</source>
        <translation>L&apos;account non ha alcuna rubrica di nome %1.</translation>
    </message>
    <message>
        <source>the server no longer knows the sync token</source>
        <translation>il server non riconosce più il token di sincronizzazione</translation>
    </message>
    <message>
        <source>the server at %1 keeps saying that its list of changes is cut short without giving more of it</source>
        <translation>il server %1 continua a dire che il suo elenco delle modifiche è incompleto senza darne altre</translation>
    </message>
    <message>
        <source>the server at %1 cut its list of changes short %2 times without ending it</source>
        <translation>il server %1 ha interrotto il suo elenco delle modifiche %2 volte senza completarlo</translation>
    </message>
    <message>
        <source>Another synchronisation of %1 is running; nothing was changed. Try again when it has finished.</source>
        <translation>È in corso un&apos;altra sincronizzazione di %1; non è stato cambiato nulla. Riprovare quando è finita.</translation>
    </message>
    <message>
        <source>Cannot create the lock file %1.</source>
        <translation>Impossibile creare il file di blocco %1.</translation>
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
